// The update window, headless, against the simulator's bootloader: the file
// chosen and checked, the transfer with its texts, Stop, the end, and the
// connection closed afterwards.
#include "GuiProgram.h"

#include "cfgfile/IniStore.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Header = std::array<std::uint8_t, 8>;

// Board 1.23, firmware 3.05 (type 3, KM-7-TL-1), build 0041.
const Header kType3 = {0x00, 0x00, 0x01, 0x23, 0x03, 0x05, 0x00, 0x41};
// Board 2.10, firmware 2.05 (type 2), build 1234.
const Header kType2 = {0x00, 0x00, 0x02, 0x10, 0x02, 0x05, 0x12, 0x34};

// The header, then a pattern: byte i is i * 7 + 3.
Bytes Image(const Header& header, std::size_t size)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = i < header.size() ? header[i] : static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

void WriteBytes(const std::string& path, const Bytes& b)
{
    // The bytes go through a std::string built from the range, so zero bytes in the image are part
    // of the text handed to WriteText.
    WriteText(path, std::string(b.begin(), b.end()));
}

Bytes ReadBytes(const std::string& path)
{
    // Each char of the text becomes one byte, so what WriteBytes wrote (or the simulator stored)
    // can be compared directly with an Image or its zero-padded copy.
    const std::string s = ReadText(path);
    return Bytes(s.begin(), s.end());
}

// Colours the tests expect on the labels: red for refusals and errors, teal for a file that may be
// written, blue while entry to the bootloader is tried, and green while erasing and on success.
const QColor kRed(255, 0, 0), kGreen(0, 128, 0), kTeal(0, 128, 128), kBlue(0, 0, 255);
// Read at each call, so it follows the running application's palette; it is the colour expected on
// a label in no special state.
QColor WindowText() { return QApplication::palette().color(QPalette::WindowText); }

std::string Text(QLabel* l) { return l->text().toStdString(); }

// findChild returns the first TFormSoftware found below the main window, and the pointer is
// dereferenced unchecked, so every test needs such a child to exist.
TFormSoftware& Window(Program& p) { return *p->findChild<TFormSoftware*>(); }

// What the file dialog was started with.
struct DialogCall {
    std::string dir, name;
};

// The file dialog answers `path` (empty: cancelled).
void Answer(TFormSoftware& s, const std::string& path, std::vector<DialogCall>* calls = nullptr)
{
    // Replaces the window's file-chooser hook. The lambda copies path and the calls pointer, so
    // the vector must outlive every later click that reaches the hook. Each call records the
    // starting folder and name, then answers the same path.
    s.ChooseFirmwareFile = [path, calls](const QString& dir, const QString& name) {
        if (calls)
            calls->push_back({dir.toStdString(), name.toStdString()});
        return path;
    };
}

// Answers the dialog with path and clicks the "..." button, so the window reads and checks the
// file as it would for a user's choice.
void Choose(TFormSoftware& s, const std::string& path)
{
    Answer(s, path);
    s.ButtonLoadSoftwareMux->click();
}

// Short waits for a simulator that answers at once.
void Shorten(TFormSoftware& s)
{
    // Values are in milliseconds. The Stop tests raise blockMs to 700 so that an unanswered block
    // lasts long enough to press Stop.
    s.Timeouts.eraseMs = 3000;
    s.Timeouts.blockMs = 400;
    s.Timeouts.erasedPauseMs = 20;
}

bool WaitForEnd(TFormSoftware& s, int ms = 8000)
{
    // Polls until Transferring() turns false. It returns false if the transfer still runs after
    // ms, and callers turn that into ASSERT failures.
    return WaitUntil([&] { return !s.Transferring(); }, ms);
}

// Shows the update window with the main window's Update button and runs
// `body` in it; closes it afterwards (after stopping a transfer that a
// failed check left running). False when the window did not show.
bool InUpdateWindow(Program& p, const std::function<void(TFormSoftware&)>& body)
{
    // A failed ASSERT inside body only returns from body, so ran still becomes true, and a
    // transfer the body left running is stopped below.
    bool ran = false;
    TFormSoftware& s = Window(p);
    // The zero-delay timer is queued before the click. ran is read as soon as the click returns,
    // so true means the body ran while the click was still being handled and the window was
    // visible.
    QTimer::singleShot(0, &s, [&] {
        if (!s.isVisible())
            return;
        body(s);
        ran = true;
        // Clicking the transmit button while a transfer runs acts as Stop. Waiting for the end
        // matters because reject cannot close the window mid-transfer, as the refusal test shows.
        if (s.Transferring()) {
            s.ButtonTransmitSoftwareMux->click();
            WaitForEnd(s);
        }
        // hide is the fallback when reject leaves the window visible.
        s.reject();
        if (s.isVisible())
            s.hide();
    });
    p->RzToolButtonUpdate->click();
    return ran;
}

// The frames the bootloader got, from its log: "entry|frame HEX -> ANSWER".
std::vector<std::string> FrameLines(const std::string& log)
{
    // One entry per line of the log as km7::SplitLines splits it, in the order written. The file
    // is read again at each call, so later calls also see frames logged since.
    std::vector<std::string> lines;
    for (const std::string& line : km7::SplitLines(ReadText(log)))
        lines.push_back(line);
    return lines;
}

// The block frames of the log: block number and answer.
std::vector<std::string> BlockLines(const std::string& log)
{
    std::vector<std::string> blocks;
    // Only full data frames qualify: "frame " is 6 characters, so " -> " must start at 6 + 524 =
    // 530. substr(10, 4) skips "frame " and the first 4 hex digits to take the two block-number
    // bytes, e.g. "0001". The part from the arrow on is kept, giving "0001 -> none". Shorter
    // frames such as entry or end frames are left out.
    for (const std::string& line : FrameLines(log)) {
        // "frame E5E5" + 2 block number bytes + 256 + 2 CRC bytes: 524 digits.
        const std::size_t arrow = line.find(" -> ");
        // rfind with position 0 is a prefix test: it only finds a match starting at index 0.
        if (line.rfind("frame ", 0) == 0 && arrow == 6 + 524)
            blocks.push_back(line.substr(10, 4) + line.substr(arrow));
    }
    return blocks;
}

} // namespace

// Readable geometry in failure messages.
static void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
}
// googletest uses these overloads to print QSize and QRect values in failed EXPECT_EQ checks,
// instead of their raw bytes.
static void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "x" << s.height(); }

TEST(UpdateWindow, ControlsAnchorsHintsAndDialog)
{
    Program p({});
    TFormSoftware& s = Window(p);
    // show plus processEvents lets the window lay itself out before sizes and flags are read.
    s.show();
    QApplication::processEvents();
    EXPECT_EQ(s.windowTitle().toStdString(), "KM-7-TL - Update Firmware");
    EXPECT_EQ(s.size(), QSize(420, 100));
    EXPECT_EQ(s.minimumSize(), QSize(420, 100));
    EXPECT_EQ(s.maximumSize(), QSize(500, 100));
    EXPECT_TRUE(s.windowFlags() & Qt::WindowCloseButtonHint);
    // Only the close box may be offered: the minimise, maximise and help flags must all be clear.
    EXPECT_FALSE(s.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(s.windowFlags() & Qt::WindowContextHelpButtonHint);

    const std::vector<std::pair<QWidget*, std::string>> hints = {
        {s.StaticTextSoftwareMux, "Filename firmware"},
        {s.StaticTextSoftwareMuxVersionSoftware, "Version file firmware"},
        {s.StaticTextMessage, "Message line"},
        {s.ButtonLoadSoftwareMux, "Get file firmware"},
        {s.ButtonTransmitSoftwareMux, "Update firmware"},
        {s.ProgressBar, "Progress Bar for write firmware"},
    };
    // The objectName streamed after each check makes a failure name the widget whose tooltip
    // differs.
    for (const auto& [w, hint] : hints)
        EXPECT_EQ(w->toolTip().toStdString(), hint) << w->objectName().toStdString();
    EXPECT_EQ(s.LabelFileName->text().toStdString(), "File :");
    EXPECT_EQ(s.LabelVers->text().toStdString(), "Version :");
    EXPECT_EQ(s.LabelMessage->text().toStdString(), "Messages :");
    EXPECT_TRUE(s.LabelMessage->alignment() & Qt::AlignRight);
    EXPECT_EQ(s.ButtonLoadSoftwareMux->text().toStdString(), "...");
    EXPECT_TRUE(s.ButtonLoadSoftwareMux->font().bold());
    EXPECT_EQ(s.ButtonTransmitSoftwareMux->text().toStdString(), "Update");
    // Before a file is chosen, Update and the bar are both disabled; the erase timer has its 1000
    // ms interval but is not started.
    EXPECT_FALSE(s.ButtonTransmitSoftwareMux->isEnabled());
    EXPECT_FALSE(s.ProgressBar->isEnabled());
    EXPECT_EQ(s.ProgressBar->minimum(), 0);
    EXPECT_EQ(s.ProgressBar->maximum(), 100);
    EXPECT_EQ(s.TimerWaitFlashErase->interval(), 1000);
    EXPECT_FALSE(s.TimerWaitFlashErase->isActive());

    // Wider by 60 (and no wider than 500, no other height).
    struct Case {
        QSize asked, got;
        QRect file, version, message, load, update, bar;
    };
    // The asked width is clamped to 420..500 and the height is always 100, so 700x60 gives
    // 500x100. Each extra pixel of width widens the three labels and moves both buttons right by
    // the same amount, and the bar spans the full width. At 480 (60 more than 420), the file label
    // grows from 270 to 330 and Update moves from x 355 to 415.
    const Case cases[] = {
        {{420, 100}, {420, 100}, {60, 3, 270, 17}, {60, 20, 289, 17}, {60, 37, 289, 17}, {331, 3, 17, 17},
         {355, 15, 50, 25}, {0, 83, 420, 17}},
        {{480, 140}, {480, 100}, {60, 3, 330, 17}, {60, 20, 349, 17}, {60, 37, 349, 17}, {391, 3, 17, 17},
         {415, 15, 50, 25}, {0, 83, 480, 17}},
        {{700, 60}, {500, 100}, {60, 3, 350, 17}, {60, 20, 369, 17}, {60, 37, 369, 17}, {411, 3, 17, 17},
         {435, 15, 50, 25}, {0, 83, 500, 17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked.width());
        // processEvents after resize lets the size limits and anchors take effect before
        // geometries are compared.
        s.resize(c.asked);
        QApplication::processEvents();
        EXPECT_EQ(s.size(), c.got);
        EXPECT_EQ(s.StaticTextSoftwareMux->geometry(), c.file);
        EXPECT_EQ(s.StaticTextSoftwareMuxVersionSoftware->geometry(), c.version);
        EXPECT_EQ(s.StaticTextMessage->geometry(), c.message);
        EXPECT_EQ(s.ButtonLoadSoftwareMux->geometry(), c.load);
        EXPECT_EQ(s.ButtonTransmitSoftwareMux->geometry(), c.update);
        EXPECT_EQ(s.ProgressBar->geometry(), c.bar);
    }

    // The dialog is only built, never shown; the test owns it through the unique_ptr and checks
    // how it was set up.
    std::unique_ptr<QFileDialog> d = s.OpenDialogSoftwareMux();
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Выберите файл ПО мультиплексора"));
    ASSERT_EQ(d->nameFilters().size(), 2);
    EXPECT_EQ(d->nameFilters()[0], QString::fromUtf8("ПО мультиплексора (*.tqm)"));
    EXPECT_TRUE(d->nameFilters()[1].startsWith(QString::fromUtf8("все файлы (*")));
    // The firmware filter is the one selected first, and tqm is the suffix QFileDialog appends to
    // a typed name that has none.
    EXPECT_EQ(d->selectedNameFilter(), d->nameFilters()[0]);
    EXPECT_EQ(d->defaultSuffix().toStdString(), "tqm");
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(d->fileMode(), QFileDialog::AnyFile) << "a typed name of a missing file is taken";
    s.hide();
    p.close();
}

// Every choice shows the file's texts and state and stores the folder and
// the name, whatever the read found.
TEST(UpdateWindow, ChoosingAFileShowsItsTextsAndState)
{
    struct Case {
        const char* what;
        std::string settings; // FMTMode: 7 x the saved device type
        bool connect;         // identify the simulator's device (type 3) first
        std::string name;
        const Header* header; // null: no file; with size 0: an empty file
        std::size_t size;
        std::string fileText, versionText, message;
        QColor fileColour, messageColour;
        bool updateEnabled;
    };
    // Every case starts from the same COMPort entry; FMTMode is added where a saved type is
    // wanted: 21 is 7 x 3, 14 is 7 x 2.
    const std::string base = "[Settings]\r\nCOMPort=ttySIMg\r\n";
    // With FMTMode 21 the type-3 file is accepted and the type-2 one refused. With 14 but a
    // connection that identifies type 3, the type-2 file is still refused. A missing file and an
    // empty file both blank the version, turn the file and message labels red, and keep Update
    // disabled.
    const Case cases[] = {
        {"no device type known: every file fits", base, false, "fw3.tqm", &kType3, 600,
         " fw3.tqm - CRC16: 0xC9A3", " PCB ver 1.23, SW ver 3.05.041", " You can update the firmware! ",
         WindowText(), kTeal, true},
        {"the saved type fits", base + "FMTMode=21\r\n", false, "fw3.tqm", &kType3, 600,
         " fw3.tqm - CRC16: 0xC9A3", " PCB ver 1.23, SW ver 3.05.041", " You can update the firmware! ",
         WindowText(), kTeal, true},
        {"the saved type refuses", base + "FMTMode=21\r\n", false, "fw2.tqm", &kType2, 300,
         " fw2.tqm - CRC16: 0xCE56", " PCB ver 2.10, SW ver 2.05.1234",
         " SW 2.5.xx can't be load into 3.xx KM-7-TL !", WindowText(), kRed, false},
        {"the identified type wins over the saved one", base + "FMTMode=14\r\n", true, "fw2.tqm", &kType2, 300,
         " fw2.tqm - CRC16: 0xCE56", " PCB ver 2.10, SW ver 2.05.1234",
         " SW 2.5.xx can't be load into 3.xx KM-7-TL !", WindowText(), kRed, false},
        {"a missing file typed into the dialog", base, false, "gone.tqm", nullptr, 0, "", "",
         " File \"gone.tqm\" not exist!", kRed, kRed, false},
        {"an empty file", base, false, "empty.tqm", &kType3, 0, "", "", " File \"empty.tqm\" is empty!", kRed, kRed,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Program per case, so settings one case writes cannot reach the next.
        Program p({}, c.settings);
        ASSERT_TRUE(p.simOk());
        // Clicking the state button connects before the file is chosen, so the device type comes
        // from the connection.
        if (c.connect) {
            p->RzToolButtonState->click();
            ASSERT_TRUE(p->RzToolButtonState->isChecked());
        }
        const std::string folder = p.dir().file("firmware");
        std::filesystem::create_directory(folder);
        const std::string path = folder + "/" + c.name;
        // A null header writes nothing, giving the missing-file case; a header with size 0 writes
        // an empty file.
        if (c.header)
            WriteBytes(path, Image(*c.header, c.size));
        TFormSoftware& s = Window(p);
        s.show();
        std::vector<DialogCall> calls;
        Answer(s, path, &calls);
        s.ButtonLoadSoftwareMux->click();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].dir, std::filesystem::current_path().string()) << "no folder stored yet";
        EXPECT_EQ(calls[0].name, "");
        EXPECT_EQ(Text(s.StaticTextSoftwareMux), c.fileText);
        EXPECT_EQ(Text(s.StaticTextSoftwareMuxVersionSoftware), c.versionText);
        EXPECT_EQ(Text(s.StaticTextMessage), c.message);
        EXPECT_EQ(TextColour(s.StaticTextSoftwareMux), c.fileColour);
        EXPECT_EQ(TextColour(s.StaticTextMessage), c.messageColour);
        EXPECT_EQ(s.ButtonTransmitSoftwareMux->isEnabled(), c.updateEnabled);
        // The bar is enabled exactly when Update is.
        EXPECT_EQ(s.ProgressBar->isEnabled(), c.updateEnabled);
        EXPECT_EQ(s.FilePath(), path);
        // "?" is the default for a missing key, so it would show the key was never written.
        EXPECT_EQ(km7::ReadProfileString(p.settingsPath(), "Settings", "FirmwareDir", "?"), folder);
        EXPECT_EQ(km7::ReadProfileString(p.settingsPath(), "Settings", "FirmwareFile", "?"), c.name);

        // The next dialog starts where this one ended.
        Answer(s, "", &calls);
        s.ButtonLoadSoftwareMux->click();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].dir, folder);
        EXPECT_EQ(calls[1].name, c.name);
        s.hide();
        p.close();
    }
}

// A refused file after a good one leaves Update disabled again.
TEST(UpdateWindow, ARefusedFileAfterAGoodOneDisablesUpdate)
{
    // FMTMode=21 saves type 3, so fw3.tqm is accepted first and fw2.tqm refused second.
    Program p({}, "[Settings]\r\nCOMPort=ttySIMg\r\nFMTMode=21\r\n");
    TFormSoftware& s = Window(p);
    s.show();
    WriteBytes(p.dir().file("fw3.tqm"), Image(kType3, 600));
    WriteBytes(p.dir().file("fw2.tqm"), Image(kType2, 300));
    Choose(s, p.dir().file("fw3.tqm"));
    ASSERT_TRUE(s.ButtonTransmitSoftwareMux->isEnabled());
    Choose(s, p.dir().file("fw2.tqm"));
    EXPECT_EQ(Text(s.StaticTextMessage), " SW 2.5.xx can't be load into 3.xx KM-7-TL !");
    EXPECT_FALSE(s.ButtonTransmitSoftwareMux->isEnabled());
    EXPECT_FALSE(s.ProgressBar->isEnabled());
    s.hide();
    p.close();
}

TEST(UpdateWindow, CancellingTheDialogChangesNothing)
{
    Program p({});
    TFormSoftware& s = Window(p);
    s.show();
    const std::string path = p.dir().file("fw3.tqm");
    WriteBytes(path, Image(kType3, 600));
    Choose(s, path);
    // A snapshot of the settings after the good choice; the cancel must leave the file unchanged
    // byte for byte.
    const std::string settingsBefore = ReadText(p.settingsPath());
    ASSERT_NE(settingsBefore.find("FirmwareFile=fw3.tqm"), std::string::npos);

    // An empty answer is a cancel. The texts, the teal colour, the enabled button, the path and
    // the settings all keep what the first choice set.
    Answer(s, "");
    s.ButtonLoadSoftwareMux->click();
    EXPECT_EQ(Text(s.StaticTextSoftwareMux), " fw3.tqm - CRC16: 0xC9A3");
    EXPECT_EQ(Text(s.StaticTextSoftwareMuxVersionSoftware), " PCB ver 1.23, SW ver 3.05.041");
    EXPECT_EQ(Text(s.StaticTextMessage), " You can update the firmware! ");
    EXPECT_EQ(TextColour(s.StaticTextMessage), kTeal);
    EXPECT_TRUE(s.ButtonTransmitSoftwareMux->isEnabled());
    EXPECT_EQ(s.FilePath(), path);
    EXPECT_EQ(ReadText(p.settingsPath()), settingsBefore);
    s.hide();
    p.close();
}

// Update with no file, and Update on a port that cannot be opened.
TEST(UpdateWindow, NoFileAndNoPort)
{
    {
        Program p({});
        TFormSoftware& s = Window(p);
        s.show();
        // Calls the handler directly because a disabled button ignores click(). With no file, both
        // the message and file labels go red and no transfer starts.
        s.ButtonTransmitSoftwareMuxClick(); // the button itself is disabled without a file
        EXPECT_EQ(Text(s.StaticTextMessage), " No file software!");
        EXPECT_EQ(TextColour(s.StaticTextMessage), kRed);
        EXPECT_EQ(TextColour(s.StaticTextSoftwareMux), kRed);
        EXPECT_FALSE(s.Transferring());
        s.hide();
        p.close();
    }
    {
        // In this case the port cannot be opened, as the expected message shows, while the file is
        // still chosen and checked as usual.
        Program p({}, "", KM7_INCOMPLETE_LIB);
        TFormSoftware& s = Window(p);
        s.show();
        WriteBytes(p.dir().file("fw3.tqm"), Image(kType3, 600));
        Choose(s, p.dir().file("fw3.tqm"));
        s.ButtonTransmitSoftwareMux->click();
        // The message text changes but keeps the teal left by the file check. The window stays
        // ready for another try: caption Update, button enabled, nothing started.
        EXPECT_EQ(Text(s.StaticTextMessage), " Can`t open COM-port!");
        EXPECT_EQ(TextColour(s.StaticTextMessage), kTeal) << "the colour it had";
        EXPECT_EQ(Text(s.StaticTextSoftwareMux), " fw3.tqm - CRC16: 0xC9A3");
        EXPECT_EQ(s.ButtonTransmitSoftwareMux->text().toStdString(), "Update");
        EXPECT_TRUE(s.ButtonTransmitSoftwareMux->isEnabled());
        EXPECT_FALSE(s.TransferStarted());
        s.hide();
        p.close();
    }
}

// Update reads the file again: one that has changed into a refused one, or
// gone, is not written.
TEST(UpdateWindow, AFileChangedSinceItWasChosenIsNotWritten)
{
    struct Case {
        const char* what;
        bool remove;
        std::string fileText, message;
    };
    const Case cases[] = {
        {"now made for another type", false, " fw.tqm - CRC16: 0xCE56", " SW 2.5.xx can't be load into 3.xx KM-7-TL !"},
        {"removed", true, "", " File \"fw.tqm\" not exist!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir logs;
        const std::string bootLog = logs.file("boot.log");
        // The bootloader log shows whether any frame reached the simulator.
        Program p({"--boot-log", bootLog}, "[Settings]\r\nCOMPort=ttySIMg\r\nFMTMode=21\r\n");
        ASSERT_TRUE(p.simOk());
        TFormSoftware& s = Window(p);
        s.show();
        const std::string path = p.dir().file("fw.tqm");
        WriteBytes(path, Image(kType3, 600));
        Choose(s, path);
        ASSERT_TRUE(s.ButtonTransmitSoftwareMux->isEnabled());
        // The file changes after it was chosen: it is either removed, or replaced by a type-2
        // image under the same name while FMTMode 21 is saved.
        if (c.remove)
            std::filesystem::remove(path);
        else
            WriteBytes(path, Image(kType2, 300));
        // The click reads the file again before sending anything. Here the check fails, so no
        // transfer starts and Update stays disabled until a new choice.
        s.ButtonTransmitSoftwareMux->click();
        EXPECT_FALSE(s.Transferring());
        EXPECT_FALSE(s.TransferStarted());
        EXPECT_EQ(s.ButtonTransmitSoftwareMux->text().toStdString(), "Update");
        EXPECT_FALSE(s.ButtonTransmitSoftwareMux->isEnabled());
        EXPECT_EQ(Text(s.StaticTextSoftwareMux), c.fileText);
        EXPECT_EQ(Text(s.StaticTextMessage), c.message);
        EXPECT_EQ(TextColour(s.StaticTextMessage), kRed);
        // Gives the simulator 100 ms to log anything that might have been sent before the log is
        // read.
        Pump(100);
        EXPECT_EQ(FrameLines(bootLog), std::vector<std::string>{}) << "nothing reached the bootloader";
        s.hide();
        p.close();
    }
}

// Update from the main window while connected: the image goes into the
// simulator, the texts and colours follow the transfer, the end gives the
// window back, and the connection is closed when the window closes.
TEST(UpdateWindow, TransferWritesTheImageAndTheConnectionEnds)
{
    TempDir logs;
    const std::string received = logs.file("received.bin"), bootLog = logs.file("boot.log");
    // The entry answers "none,1" appear in the log as a first entry frame left unanswered and a
    // second one answered 01. A 300 ms erase leaves time for the 40 ms dot timer to tick.
    Program p({"--real-time", "--boot-entry", "none,1", "--boot-erase-ms", "300", "--boot-image", received,
               "--boot-log", bootLog});
    ASSERT_TRUE(p.simOk());
    // Connecting first means the transfer runs on an open connection, which the end of the
    // transfer closes (checked below).
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    const std::string path = p.dir().file("fw3.tqm");
    const Bytes file = Image(kType3, 600);
    WriteBytes(path, file);

    std::vector<int> bar;
    const bool shown = InUpdateWindow(p, [&](TFormSoftware& s) {
        Shorten(s);
        s.TimerWaitFlashErase->setInterval(40); // the erase dots, sooner
        Choose(s, path);
        ASSERT_TRUE(s.ButtonTransmitSoftwareMux->isEnabled());
        // The slot is connected after Choose, so the list only holds values the bar took during
        // the transfer.
        QObject::connect(s.ProgressBar, &QProgressBar::valueChanged, [&](int v) { bar.push_back(v); });
        // The click returns with the transfer under way: caption Stop, "..." disabled, started
        // flag set.
        s.ButtonTransmitSoftwareMux->click();
        EXPECT_EQ(Text(s.StaticTextMessage), " Update software ...");
        EXPECT_EQ(s.ButtonTransmitSoftwareMux->text().toStdString(), "Stop");
        EXPECT_FALSE(s.ButtonLoadSoftwareMux->isEnabled());
        EXPECT_TRUE(s.TransferStarted());

        // The first entry request goes unanswered: one dot per try.
        ASSERT_TRUE(
            WaitUntil([&] { return Text(s.StaticTextMessage) == " Attempting to write KM-7-TL software."; }));
        EXPECT_EQ(TextColour(s.StaticTextMessage), kBlue);
        // One dot from the erasing text itself, more from the timer.
        ASSERT_TRUE(WaitUntil([&] { return Text(s.StaticTextMessage).rfind(" FLASH erasing ...", 0) == 0; }));
        EXPECT_EQ(TextColour(s.StaticTextMessage), kGreen);
        // The erase timer is active only while erasing; it is checked stopped again at the end.
        EXPECT_TRUE(s.TimerWaitFlashErase->isActive());

        // The end hands the window back: Update caption, both buttons enabled, bar at 0.
        ASSERT_TRUE(WaitForEnd(s));
        EXPECT_EQ(Text(s.StaticTextMessage), " KM-7-TL software has been written successfully.");
        EXPECT_EQ(TextColour(s.StaticTextMessage), kGreen);
        EXPECT_FALSE(s.TimerWaitFlashErase->isActive());
        EXPECT_EQ(s.ButtonTransmitSoftwareMux->text().toStdString(), "Update");
        EXPECT_TRUE(s.ButtonTransmitSoftwareMux->isEnabled());
        EXPECT_TRUE(s.ButtonLoadSoftwareMux->isEnabled());
        EXPECT_EQ(s.ProgressBar->value(), 0);
    });
    ASSERT_TRUE(shown);
    // Blocks 0, 1 and 2 of 3: 0, 33 and 66 percent; back to 0 at the end.
    EXPECT_EQ(bar, (std::vector<int>{33, 66, 0}));

    // 600 bytes fill 3 blocks of 256, so the stored image is the file plus 768 - 600 = 168 zero
    // bytes.
    Bytes expected = file;
    expected.resize(768, 0); // three blocks, the last one completed with zeros
    EXPECT_EQ(ReadBytes(received), expected);
    // Expected order: both entry requests (the first unanswered), one frame answered 02, the end
    // of the erase, the three blocks, and an end frame answered 04.
    const std::vector<std::string> frames = FrameLines(bootLog);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0], "entry E5E500645B00 -> none");
    EXPECT_EQ(frames[1], "entry E5E500645B00 -> 01");
    EXPECT_EQ(frames[2], "frame E5E50003B141 -> 02");
    EXPECT_EQ(frames[3], "erase-done -> 03");
    // Each block is answered 01 at its first try: no block is sent twice.
    EXPECT_EQ(BlockLines(bootLog), (std::vector<std::string>{"0000 -> 01", "0001 -> 01", "0002 -> 01"}));
    EXPECT_EQ(frames.back(), "frame E5E5FFFF0000 -> 04");

    // The device runs its new firmware: the connection has been closed.
    EXPECT_FALSE(p->RzToolButtonState->isChecked());
    EXPECT_FALSE(p->Connected());
    EXPECT_FALSE(p->GroupBoxState->isVisible());
    EXPECT_FALSE(p->TimerStatistics->isActive());
    // The main window's log must report the port as closed.
    EXPECT_NE(p.logText().find(" is closed"), std::string::npos);
    p.close();
}

// Stop during the blocks ends the transfer after the block under way; a
// second Update from the same window writes the image; shown again, the
// window has forgotten the texts but not the file.
TEST(UpdateWindow, StopDuringTheBlocksThenAgainThenReopened)
{
    TempDir logs;
    const std::string received = logs.file("received.bin"), bootLog = logs.file("boot.log");
    // Block 1 goes unanswered twice: time enough to press Stop.
    Program p({"--real-time", "--boot-erase-ms", "50", "--boot-block", "1=none,none,1", "--boot-image", received,
               "--boot-log", bootLog});
    ASSERT_TRUE(p.simOk());
    // Driven directly, without the main window's Update button and without connecting first.
    TFormSoftware& s = Window(p);
    s.show();
    Shorten(s);
    // Two unanswered tries of block 1 at 700 ms each leave time to see the no-answer text and
    // press Stop.
    s.Timeouts.blockMs = 700;
    const std::string path = p.dir().file("fw3.tqm");
    const Bytes file = Image(kType3, 1200); // 5 blocks
    WriteBytes(path, file);
    Choose(s, path);
    s.ButtonTransmitSoftwareMux->click();
    // The first unanswered try of block 1 shows this text in red; Stop is pressed while the
    // transfer keeps waiting.
    ASSERT_TRUE(WaitUntil([&] { return Text(s.StaticTextMessage) == " No answer from COM-port!"; }));
    EXPECT_EQ(TextColour(s.StaticTextMessage), kRed);
    ASSERT_EQ(s.ButtonTransmitSoftwareMux->text().toStdString(), "Stop");
    s.ButtonTransmitSoftwareMux->click();
    EXPECT_TRUE(s.Transferring()) << "the block under way is finished first";
    // The third try of block 1 is answered 01, and then the transfer ends with the user text.
    // Blocks 2 to 4 are never sent, as the block log shows.
    ASSERT_TRUE(WaitForEnd(s));
    EXPECT_EQ(Text(s.StaticTextMessage), " FLASH writing terminated by user!");
    EXPECT_EQ(TextColour(s.StaticTextMessage), kRed);
    EXPECT_EQ(s.ButtonTransmitSoftwareMux->text().toStdString(), "Update");
    EXPECT_TRUE(s.ButtonLoadSoftwareMux->isEnabled());
    EXPECT_EQ(s.ProgressBar->value(), 0);
    EXPECT_EQ(BlockLines(bootLog), (std::vector<std::string>{"0000 -> 01", "0001 -> none", "0001 -> none",
                                                             "0001 -> 01"}));
    EXPECT_TRUE(ReadBytes(received).empty()) << "nothing written yet";

    // Again, from the same window.
    s.ButtonTransmitSoftwareMux->click();
    // The same window, file and settings start a second transfer that runs to the end.
    ASSERT_TRUE(WaitForEnd(s));
    EXPECT_EQ(Text(s.StaticTextMessage), " KM-7-TL software has been written successfully.");
    // 1200 bytes padded with zeros to 5 x 256 = 1280.
    Bytes expected = file;
    expected.resize(1280, 0);
    EXPECT_EQ(ReadBytes(received), expected);
    // TransferStarted stays true after a finished transfer, until the window is shown again.
    EXPECT_TRUE(s.TransferStarted());

    s.hide();
    EXPECT_FALSE(p->Session().PortOpen()) << "without a connection the port closes with the window";
    s.show();
    // Showing the window again clears the texts, the colour, the started flag and both enabled
    // states. FilePath keeps the file, yet Update stays disabled.
    EXPECT_FALSE(s.TransferStarted());
    EXPECT_EQ(Text(s.StaticTextSoftwareMux), "");
    EXPECT_EQ(Text(s.StaticTextSoftwareMuxVersionSoftware), "");
    EXPECT_EQ(Text(s.StaticTextMessage), "");
    EXPECT_EQ(TextColour(s.StaticTextMessage), WindowText());
    EXPECT_FALSE(s.ButtonTransmitSoftwareMux->isEnabled());
    EXPECT_FALSE(s.ProgressBar->isEnabled());
    EXPECT_EQ(s.FilePath(), path);
    s.hide();
    p.close();
}

// Update or Stop goes by whether a transfer runs, not by the button's
// caption (a translated or relabelled button works the same).
TEST(UpdateWindow, UpdateOrStopByTheTransferNotTheCaption)
{
    // Block 1 goes unanswered twice: time enough to press Stop.
    Program p({"--real-time", "--boot-erase-ms", "50", "--boot-block", "1=none,none,1"});
    ASSERT_TRUE(p.simOk());
    TFormSoftware& s = Window(p);
    s.show();
    Shorten(s);
    s.Timeouts.blockMs = 700;
    WriteBytes(p.dir().file("fw3.tqm"), Image(kType3, 1200));
    Choose(s, p.dir().file("fw3.tqm"));
    // The caption is changed before starting, and the click still starts a transfer.
    s.ButtonTransmitSoftwareMux->setText("Aktualisieren");
    s.ButtonTransmitSoftwareMux->click();
    ASSERT_TRUE(s.Transferring());
    EXPECT_EQ(Text(s.StaticTextMessage), " Update software ...");
    ASSERT_TRUE(WaitUntil([&] { return Text(s.StaticTextMessage) == " No answer from COM-port!"; }));
    // The caption is set back to "Update" mid-transfer, and the click still stops the transfer.
    s.ButtonTransmitSoftwareMux->setText("Update");
    s.ButtonTransmitSoftwareMux->click();
    ASSERT_TRUE(WaitForEnd(s));
    EXPECT_EQ(Text(s.StaticTextMessage), " FLASH writing terminated by user!");
    s.hide();
    p.close();
}

// A transfer that failed can be started again.
TEST(UpdateWindow, AFailedTransferCanBeStartedAgain)
{
    TempDir logs;
    const std::string bootLog = logs.file("boot.log");
    // The log answer "1A" and the expected message show the erase failing with 26, which is 0x1A.
    Program p({"--boot-erase-ms", "20", "--boot-erase", "26", "--boot-log", bootLog});
    ASSERT_TRUE(p.simOk());
    TFormSoftware& s = Window(p);
    s.show();
    Shorten(s);
    WriteBytes(p.dir().file("fw3.tqm"), Image(kType3, 600));
    Choose(s, p.dir().file("fw3.tqm"));
    // After a failed erase the caption is back to Update, and a second click runs the whole
    // attempt again.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(s.ButtonTransmitSoftwareMux->text().toStdString(), "Update");
        s.ButtonTransmitSoftwareMux->click();
        ASSERT_TRUE(WaitForEnd(s));
        EXPECT_EQ(Text(s.StaticTextMessage), " FLASH not erased (error 0x1A)!");
        EXPECT_EQ(TextColour(s.StaticTextMessage), kRed);
    }
    // Two "erase-done -> 1A" lines prove the second run reached the erase again.
    int erases = 0;
    for (const std::string& line : FrameLines(bootLog))
        erases += line == "erase-done -> 1A";
    EXPECT_EQ(erases, 2);
    s.hide();
    p.close();
}

// While the transfer runs neither the close box, Esc nor the end of the
// program closes the window (the port stays open under the worker).
TEST(UpdateWindow, RefusesToCloseWhileATransferRuns)
{
    // A 600 ms erase in real time keeps the transfer running while closing is tried.
    Program p({"--real-time", "--boot-erase-ms", "600"});
    ASSERT_TRUE(p.simOk());
    const std::string path = p.dir().file("fw3.tqm");
    WriteBytes(path, Image(kType3, 600));
    bool refused = false;
    const bool shown = InUpdateWindow(p, [&](TFormSoftware& s) {
        Shorten(s);
        Choose(s, path);
        s.ButtonTransmitSoftwareMux->click();
        ASSERT_TRUE(WaitUntil([&] { return Text(s.StaticTextMessage).rfind(" FLASH erasing", 0) == 0; }));
        // close returns false mid-transfer; reject, Esc and the main window's close are tried next
        // and must all be refused too.
        EXPECT_FALSE(s.close());
        s.reject();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&s, &esc);
        EXPECT_FALSE(p->close()) << "the program does not end under the transfer";
        QApplication::processEvents();
        // Read after processEvents, so a queued close or hide would already show; all four
        // conditions must hold at once.
        refused = s.isVisible() && p->isVisible() && s.Transferring() && p->Session().PortOpen();
        ASSERT_TRUE(WaitForEnd(s));
        EXPECT_EQ(Text(s.StaticTextMessage), " KM-7-TL software has been written successfully.");
        // After the end, the same close is accepted.
        EXPECT_TRUE(s.close()) << "closes once the transfer has ended";
    });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(refused);
    // With no connection made, closing the window also closed the port.
    EXPECT_FALSE(Window(p).isVisible());
    EXPECT_FALSE(p->Session().PortOpen());
    p.close();
    // Once nothing runs, the program's close is accepted and the main window hides.
    EXPECT_FALSE(p->isVisible());
}
