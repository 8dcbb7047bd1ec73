// The main window, headless, against the device simulator on a
// pseudo-terminal.
#include "config/ui/UFormSetup.h"
#include "monitor/ui/UFormMain.h"
#include "update/ui/UFormSoftware.h"

#include "cfgfile/IniStore.h"

#include "GuiProgram.h"
#include "Ser2Net.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

// Checks the idle window right after a start with no arguments. The simulator's port is chosen,
// the library loads, and the caption joins the program name and the port. Setup and Reset stay
// disabled because nothing is connected, while Update is available. The state group is hidden, and
// fixed sizes and positions pin the layout, so a moved widget fails here.
TEST(MainWindow, StartsWithTheSimulatorsPortSelected)
{
    Program p({});
    // ASSERT rather than EXPECT: without a running simulator every later check would fail for the
    // same cause, so the test stops at once.
    ASSERT_TRUE(p.simOk());
    EXPECT_TRUE(p->LibraryLoaded());
    EXPECT_EQ(p->windowTitle().toStdString(), "KM-7-TL_v2.09 ttySIMg");
    EXPECT_EQ(p->RzComboBoxPort->currentText().toStdString(), "ttySIMg");
    EXPECT_EQ(p->StaticTextConnection->text().toStdString(), "Connect to local KM-7-TL");
    EXPECT_FALSE(p->RzToolButtonSetup->isEnabled());
    EXPECT_FALSE(p->RzToolButtonReset->isEnabled());
    EXPECT_TRUE(p->RzToolButtonUpdate->isEnabled());
    EXPECT_FALSE(p->GroupBoxState->isVisible());
    EXPECT_EQ(p->size(), QSize(492, 396));
    EXPECT_EQ(p->GroupBoxChannels->geometry(), QRect(184, 144, 297, 225));
    EXPECT_EQ(p->ShapeLOF->size(), QSize(15, 15));
    // Log lines carry a bracketed prefix before "] : ", so only the text after it is matched; the
    // start line is written without any connection.
    EXPECT_NE(p.logText().find("] : KM-7-TL_v2.09 started."), std::string::npos);
}

// With the KM7_INCOMPLETE_LIB library the window must refuse to load it, raise exactly one message
// box, list no ports, and keep the connect button from staying down.
TEST(MainWindow, RefusesAnIncompleteLibrary)
{
    Program p({}, "", KM7_INCOMPLETE_LIB);
    EXPECT_FALSE(p->LibraryLoaded());
    // boxes.shown collects the texts of the message boxes raised, so comparing the whole vector
    // checks both the wording and that only one box appeared.
    EXPECT_EQ(p.boxes.shown, (std::vector<std::string>{"Error: Can't load serial.dll"}));
    EXPECT_EQ(p->RzComboBoxPort->count(), 0);
    // Clicking connect without a library must leave the button unchecked and show no state group.
    p->RzToolButtonState->click();
    EXPECT_FALSE(p->RzToolButtonState->isChecked());
    EXPECT_FALSE(p->GroupBoxState->isVisible());
    p.close();
}

// Runs a full local session: connect, fill the labels from the device, watch the statistics poll
// change a counter, disconnect, then close and read back the settings file.
TEST(MainWindow, ConnectLocalPollsAndDisconnects)
{
    // The --set options go to the simulator. The CRLF settings text picks the port, turns the log
    // on and shortens the statistics poll to 200 ms, so a counter change shows well inside the 4 s
    // wait.
    Program p({"--set", "model=3", "--set", "rxok=1000"},
              "[Settings]\r\nCOMPort=ttySIMg\r\nCreateLogFile=yes\r\nStatInterval=200\r\n");
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    // The streamed status message gives the reason in the test output when the connect fails.
    ASSERT_TRUE(p->RzToolButtonState->isChecked()) << p->RzStatusPaneMessage->text().toStdString();
    EXPECT_TRUE(p->GroupBoxState->isVisible());
    EXPECT_TRUE(p->GroupBoxTests->isVisible());
    EXPECT_TRUE(p->GroupBoxP2Nets->isVisible());
    // The P2Nets group shows and E1 stays hidden, the state before any interface change (compare
    // SendingALineInterfaceChangeSwapsTheGroups).
    EXPECT_FALSE(p->GroupBoxE1->isVisible());
    EXPECT_FALSE(p->RzComboBoxPort->isEnabled());
    EXPECT_FALSE(p->RzToolButtonRemote->isEnabled());
    EXPECT_TRUE(p->RzToolButtonSetup->isEnabled());
    EXPECT_TRUE(p->RzToolButtonUpdate->isEnabled());
    EXPECT_EQ(p->StaticTextMux->text().toStdString(), "KM-7-TL-1");
    EXPECT_EQ(p->StaticTextVersion->text().toStdString(), "3.05.209");
    EXPECT_EQ(p->StaticTextState->text().toStdString(), "Normal");
    EXPECT_EQ(p->StaticTextCable->text().toStdString(), "DTE V.35");
    EXPECT_EQ(p->StaticTextInterface->text().toStdString(), "UPI");
    EXPECT_EQ(p->StaticTextBitRatePx->text().toStdString(), " 16,8 Internal");
    EXPECT_EQ(p->StaticTextPhone[0]->text().toStdString(), "On, UPI     ");
    // TextColour reads the colour the label's text is drawn in, so the colour is checked along
    // with the words.
    EXPECT_EQ(TextColour(p->StaticTextPhone[0]), QColor(0, 128, 0));
    EXPECT_EQ(p->StaticTextEthernet->text().toStdString(), "No module");
    EXPECT_EQ(p->ShapeP2DTR->Tone(), km7::Tone::Lit);
    // The settings file already holds this key, taken from the device, while the connection is
    // still open.
    EXPECT_EQ(km7::ReadProfileString(p.dir().file("km7tl.ini"), "Settings", "VORXType", ""), "MUX_TYPE_1ch");
    EXPECT_TRUE(p->TimerStatistics->isActive());

    // The text is taken before waiting, so any later change shows that a poll ran on its own while
    // the button was down.
    const QString before = p->StaticTextPacketsRxOK->text();
    EXPECT_TRUE(WaitUntil([&] { return p->StaticTextPacketsRxOK->text() != before; }, 4000))
        << "the poll shows the changing counters";

    p->RzToolButtonState->click();
    EXPECT_FALSE(p->RzToolButtonState->isChecked());
    EXPECT_FALSE(p->GroupBoxState->isVisible());
    EXPECT_FALSE(p->GroupBoxChannels->isVisible());
    EXPECT_TRUE(p->RzComboBoxPort->isEnabled());
    EXPECT_FALSE(p->RzToolButtonSetup->isEnabled());
    EXPECT_EQ(p->RzStatusPaneMessage->text().toStdString(), "");
    // Processes events for 400 ms, two poll periods of 200 ms, so a tick queued before the
    // disconnect has run before the timer is checked.
    Pump(400);
    EXPECT_FALSE(p->TimerStatistics->isActive());
    // One copy of the log serves all three searches and is streamed on failure to show what was
    // written instead.
    const std::string log = p.logText();
    EXPECT_NE(log.find("] : Connection to local KM-7-TL-1 is established, FW version 3.05.209, interface UPI"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] : Link UP, bitrate 16,8 kbit/s (int)"), std::string::npos) << log;
    EXPECT_NE(log.find("] : Connection to local KM-7-TL-1 is closed\r\n"), std::string::npos) << log;
    // Closing writes the stop line to the log; the settings below are read from the file after the
    // close.
    p.close();
    EXPECT_NE(p.logText().find("] : KM-7-TL_v2.09 stopped."), std::string::npos);
    EXPECT_EQ(km7::ReadProfileString(p.dir().file("km7tl.ini"), "Settings", "FMTMode", ""), "21");
    EXPECT_EQ(km7::ReadProfileString(p.dir().file("km7tl.ini"), "Settings", "COMPort", ""), "ttySIMg");
    EXPECT_EQ(km7::ReadProfileString(p.dir().file("km7tl.ini"), "FormMain", "Saved", ""), "1");
}

// Runs a remote connect against a slowed simulator in real time. The progress bar must move while
// the remote requests run and return to zero at the end. Reset must then end the session and fall
// back to local mode.
TEST(MainWindow, ConnectRemoteShowsProgressAndResetEndsLocal)
{
    // --real-time with a slow fault stretches the remote requests, so the 20 ms probe can sample
    // the bar several times while they run.
    Program p({"--real-time", "--remote-set", "model=4", "--fault", "slow,param=300,code=32"});
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonRemote->click();
    EXPECT_EQ(p->StaticTextConnection->text().toStdString(), "Connect to remote KM-7-TL");
    EXPECT_FALSE(p->RzToolButtonUpdate->isEnabled());
    int maxProgress = 0;
    QTimer probe;
    // The probe fires only if the connect keeps the event loop running while it waits, so a
    // maxProgress of 2 or more shows that the bar moved during the connect and was not only set at
    // its end.
    QObject::connect(&probe, &QTimer::timeout, [&] { maxProgress = std::max(maxProgress, p->RzProgressStatus->value()); });
    probe.start(20);
    // click() returns only when the connect has finished, so stopping the probe right after it
    // ends the sampling.
    p->RzToolButtonState->click();
    probe.stop();
    ASSERT_TRUE(p->RzToolButtonState->isChecked()) << p->RzStatusPaneMessage->text().toStdString();
    EXPECT_GE(maxProgress, 2) << "the bar grows while the remote requests run";
    EXPECT_EQ(p->RzProgressStatus->value(), 0);
    EXPECT_EQ(p->StaticTextMux->text().toStdString(), "KM-7-TL-2");
    // The tests group stays hidden in remote mode, and Update stays disabled while connected
    // there.
    EXPECT_FALSE(p->GroupBoxTests->isVisible());
    EXPECT_FALSE(p->RzToolButtonUpdate->isEnabled());

    // Reset both disconnects and releases the remote button; the close line in the log names the
    // device as local.
    p->RzToolButtonReset->click();
    EXPECT_FALSE(p->RzToolButtonState->isChecked());
    EXPECT_FALSE(p->RzToolButtonRemote->isChecked());
    EXPECT_EQ(p->StaticTextConnection->text().toStdString(), "Connect to local KM-7-TL");
    EXPECT_NE(p.logText().find("] : Connection to local KM-7-TL-2 is closed"), std::string::npos);
    p.close();
}

// A device that never answers: the connect must give up within 3 s, leave the controls as they
// were before the click, show the red status text and log the outage only once.
TEST(MainWindow, SilentDeviceLeavesTheButtonUp)
{
    Program p({"--fault", "silent"});
    ASSERT_TRUE(p.simOk());
    QElapsedTimer t;
    t.start();
    p->RzToolButtonState->click();
    EXPECT_FALSE(p->RzToolButtonState->isChecked());
    // The 3000 ms bound makes a retry loop that waits too long fail this test.
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(p->RzStatusPaneMessage->text().toStdString(), " No answer from local mux or firmware is loading!");
    EXPECT_EQ(TextColour(p->RzStatusPaneMessage), QColor(255, 0, 0));
    EXPECT_TRUE(p->RzComboBoxPort->isEnabled());
    EXPECT_FALSE(p->GroupBoxState->isVisible());
    const std::string log = p.logText();
    const auto first = log.find("No connection to device over port 3");
    EXPECT_NE(first, std::string::npos);
    // The second search starts one character after the first hit, so any repeated line for the
    // same outage fails this check.
    EXPECT_EQ(log.find("No connection to device over port 3", first + 1), std::string::npos) << "once per outage";
    p.close();
}

// Starting a line test swaps the statistics poll for the loop poll and locks the test choice and
// Setup; stopping the test restores both.
TEST(MainWindow, LineTestStartsAndStops)
{
    // LoopInterval=150 makes the loop poll tick well within the 400 ms pump below.
    Program p({}, "[Settings]\r\nCOMPort=ttySIMg\r\nLoopInterval=150\r\n");
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    p->RzComboBoxTest->setCurrentIndex(1); // "LL"
    p->RzBitBtnTest->click();
    EXPECT_TRUE(p->RzBitBtnTest->isChecked());
    EXPECT_EQ(p->RzBitBtnTest->text().toStdString(), "Disconnect");
    EXPECT_FALSE(p->RzComboBoxTest->isEnabled());
    EXPECT_FALSE(p->RzToolButtonSetup->isEnabled());
    EXPECT_TRUE(p->TimerLoopStatistics->isActive());
    EXPECT_FALSE(p->TimerStatistics->isActive());
    // 400 ms covers more than two loop-poll ticks of 150 ms, enough for the window to read the
    // device's test flags back into Block().
    Pump(400);
    EXPECT_EQ(p->Block().testFlags(), 2u) << "the device reports test LL running";
    p->RzBitBtnTest->click();
    EXPECT_FALSE(p->RzBitBtnTest->isChecked());
    EXPECT_EQ(p->RzBitBtnTest->text().toStdString(), "Connect");
    // Right after the stop click the flags read back as zero without any wait, and the statistics
    // poll runs again.
    EXPECT_EQ(p->Block().testFlags(), 0u);
    EXPECT_TRUE(p->RzToolButtonSetup->isEnabled());
    EXPECT_TRUE(p->TimerStatistics->isActive());
    EXPECT_FALSE(p->TimerLoopStatistics->isActive());
    p.close();
}

// The test type goes by the entry picked, not by its text: DL stays DL
// under another caption.
TEST(MainWindow, LineTestTypeByTheEntryNotItsText)
{
    Program p({"--verbose"}, "[Settings]\r\nCOMPort=ttySIMg\r\nLoopInterval=150\r\n");
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    // With entry 0 renamed, a choice made by caption would no longer find the DL test, so only the
    // entry index can decide.
    p->RzComboBoxTest->setItemText(0, "Digital loop");
    p->RzComboBoxTest->setCurrentIndex(0);
    // The requests sent during the connect are dropped, so the list read below holds only what the
    // test click sent.
    p.sim().ForgetRequests();
    p->RzBitBtnTest->click();
    ASSERT_TRUE(p->RzBitBtnTest->isChecked());
    const std::vector<std::string> requests = p.sim().Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "18 00"), requests.end());
    EXPECT_EQ(std::find(requests.begin(), requests.end(), "18 01"), requests.end());
    Pump(400);
    EXPECT_EQ(p->Block().testFlags(), 1u) << "the device reports test DL running";
    p->RzBitBtnTest->click();
    p.close();
}

// The device refuses the test command. The button stays down while its caption keeps "Connect",
// the status bar reports the error, and the statistics poll keeps running.
TEST(MainWindow, RefusedLineTestKeepsTheButtonDown)
{
    Program p({"--fault", "error,param=11,code=18"});
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    p->RzBitBtnTest->click();
    EXPECT_TRUE(p->RzBitBtnTest->isChecked());
    EXPECT_EQ(p->RzBitBtnTest->text().toStdString(), "Connect");
    EXPECT_EQ(p->RzStatusPaneMessage->text().toStdString(), " Error execute command");
    EXPECT_TRUE(p->TimerStatistics->isActive());
    p.close();
}

// Opening Setup stops the statistics poll, and closing Setup with its own Close button starts the
// poll again.
TEST(MainWindow, SetupOpensAndItsCloseRestartsThePoll)
{
    Program p({});
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    p->RzToolButtonSetup->click();
    // p.setup() gives the Setup form, so the test can check its visibility and click its Close
    // button directly.
    EXPECT_TRUE(p.setup()->isVisible());
    EXPECT_EQ(p.setup()->windowTitle().toStdString(), "Setup Mux");
    EXPECT_FALSE(p->TimerStatistics->isActive());
    p.setup()->RzBitBtnClose->click();
    EXPECT_FALSE(p.setup()->isVisible());
    EXPECT_TRUE(p->TimerStatistics->isActive());
    p.close();
}

// A Setup that fails to open must not restart the poll: the form stays closed, the status bar
// shows the red error and the statistics timer stays off.
TEST(MainWindow, SetupFailureKeepsThePollsStopped)
{
    // StatInterval=60000 keeps the poll from ticking during the test, so only the connect and the
    // Setup click talk to the simulator.
    Program p({"--fault", "error,param=24,code=13,skip=1"},
              "[Settings]\r\nCOMPort=ttySIMg\r\nStatInterval=60000\r\n");
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    p->RzToolButtonSetup->click();
    EXPECT_FALSE(p.setup()->isVisible());
    EXPECT_EQ(p->RzStatusPaneMessage->text().toStdString(), "Can`t enter Setup. Try again!");
    EXPECT_EQ(TextColour(p->RzStatusPaneMessage), QColor(255, 0, 0)) << "the colour of the error report stays";
    EXPECT_FALSE(p->TimerStatistics->isActive());
    p.close();
}

// A connection whose block request brings no whole block: it opens (the
// device answered its identification), says so in red, shows no other
// device's texts, and Setup refuses to work on a block the device never
// sent.
TEST(MainWindow, ConnectionWithoutABlockRefusesSetup)
{
    // StatInterval=60000 keeps any poll from running between the connect and the Setup click, so
    // the short block is the only answer the window has to judge.
    Program p({"--fault", "length,param=150,code=13"}, "[Settings]\r\nCOMPort=ttySIMg\r\nStatInterval=60000\r\n");
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    EXPECT_EQ(p->RzStatusPaneMessage->text().toStdString(), " No configuration block from device!");
    EXPECT_EQ(TextColour(p->RzStatusPaneMessage), QColor(255, 0, 0));
    EXPECT_EQ(p->StaticTextMux->text().toStdString(), "KM-7-TL-1");
    EXPECT_EQ(p->StaticTextBitRateOccupied->text().toStdString(), "");
    EXPECT_EQ(p->StaticTextPhone[0]->text().toStdString(), "");
    // The session itself records that no whole block arrived, not only the labels.
    EXPECT_FALSE(p->Session().BlockReceived());
    p->RzToolButtonSetup->click();
    EXPECT_FALSE(p.setup()->isVisible());
    EXPECT_EQ(p->RzStatusPaneMessage->text().toStdString(), "Can`t enter Setup. Try again!");
    p.close();
}

// Exit is requested while another transaction still waits for its answer. The window must finish
// that transaction, then hide, unload the library and log the stop.
TEST(MainWindow, CloseWhileATransactionRunsWaitsForIt)
{
    Program p({"--fault", "slow,param=200,code=12"});
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    // The single shot fires inside the 200 ms wait of the call below, so the exit click lands
    // mid-transaction; with p.form() as its context the call is dropped if the form is already
    // gone.
    QTimer::singleShot(50, &p.form(), [&] { p->RzToolButtonExitClick(); });
    p->RzBitBtnClearStatisticsClick(); // waits 200 ms for its answer
    // 3000 ms leaves room for the pending 200 ms answer plus the closing steps.
    EXPECT_TRUE(WaitUntil([&] { return !p->isVisible(); }, 3000));
    EXPECT_FALSE(p->LibraryLoaded());
    EXPECT_NE(p.logText().find("] : KM-7-TL_v2.09 stopped."), std::string::npos);
}

// A state script drives the simulator poll by poll, and the log must show each change in order,
// from start to stop.
TEST(MainWindow, ScriptedStatesWriteTheLog)
{
    TempDir scriptDir;
    const std::string script = scriptDir.file("states.txt");
    // Each line gives a poll number and the state taken from that poll; with a 100 ms poll the
    // tenth poll comes about a second after connecting.
    WriteText(script, "# poll number: new state\n"
                      "3 link=0\n"
                      "5 link=1 rate=4\n"
                      "7 li=e1\n"
                      "8 e1=0x02\n"
                      "10 e1=0x00\n");
    Program p({"--script", script},
              "[Settings]\r\nCOMPort=ttySIMg\r\nCreateLogFile=yes\r\nStatInterval=100\r\n");
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    const std::string last = "E1 port is detected alarm: Loss Of Signal";
    // Waits until the E1 alarm line is followed by the return to UP, the last change in the
    // script, so the whole sequence is logged before the disconnect.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string log = p.logText();
            const auto at = log.find(last);
            return at != std::string::npos && log.find("E1 port status is changed to UP", at) != std::string::npos;
        },
        10000))
        << p.logText();
    // Disconnecting and closing add the last two expected lines.
    p->RzToolButtonState->click();
    p.close();

    std::vector<std::string> messages;
    const std::string log = p.logText();
    // Each message starts after a "] : " marker, and stepping 4 past it keeps the next search from
    // finding the same marker. For a marker at 10 and its CRLF at 40, substr(14, 26) takes the
    // text in between.
    for (std::size_t at = 0; (at = log.find("] : ", at)) != std::string::npos; at += 4)
        messages.push_back(log.substr(at + 4, log.find("\r\n", at) - at - 4));
    const std::vector<std::string> expected = {
        "KM-7-TL_v2.09 started.",
        "Connection to local KM-7-TL-1 is established, FW version 3.05.209, interface UPI, cable DTE V.35, "
        "available modules FXS, E1, full time ",
        "Link UP, bitrate 16,8 kbit/s (int), occupied ",
        "Port 2 (UPI-2) status is changed to UP",
        "Link DOWN",
        "Link UP, bitrate 19,2 kbit/s (int), occupied ",
        "Port 2 (UPI-2) status is changed to DOWN",
        "E1 port status is changed to UP",
        "E1 port is detected alarm: Loss Of Signal",
        "E1 port status is changed to DOWN",
        "E1 port status is changed to UP",
        "Connection to local KM-7-TL-1 is closed",
        "KM-7-TL_v2.09 stopped.",
    };
    ASSERT_EQ(messages.size(), expected.size()) << log;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(messages[i].substr(0, expected[i].size()), expected[i]) << i;
    // The log file opens with two CRLF pairs before its first message.
    EXPECT_EQ(log.substr(0, 4), "\r\n\r\n");
}

// Tool tips appear only while the help button is down, so the same help event is sent before the
// click and after it.
TEST(MainWindow, HintsOnlyWhileInfoIsDown)
{
    Program p({});
    // The event is built once, with a point inside the Exit button and its global position, and
    // sent straight to the button.
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), p->RzToolButtonExit->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(p->RzToolButtonExit, &tip);
    EXPECT_FALSE(QToolTip::isVisible());
    p->RzToolButtonHelp->click();
    QApplication::sendEvent(p->RzToolButtonExit, &tip);
    // The tip may show only after events are processed, so its visibility is polled for up to 2 s.
    EXPECT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text().toStdString(), "Exit");
    p.close();
}

// The Update button is off in remote mode and while connected. It comes back when a remote
// connection closes with the remote button still down, and the refused request at close does not
// keep the connection open.
TEST(MainWindow, UpdateButtonFollowsModeAndConnection)
{
    Program p({"--fault", "error,param=22,code=31"});
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonRemote->click();
    EXPECT_FALSE(p->RzToolButtonUpdate->isEnabled());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    EXPECT_FALSE(p->RzToolButtonUpdate->isEnabled());
    p->RzToolButtonState->click(); // 31 is refused: the connection closes all the same
    EXPECT_FALSE(p->RzToolButtonState->isChecked());
    EXPECT_TRUE(p->RzToolButtonRemote->isChecked());
    EXPECT_TRUE(p->RzToolButtonUpdate->isEnabled()) << "enabled again while the remote button stays down";
    // The refused request leaves no text in the status bar.
    EXPECT_EQ(p->RzStatusPaneMessage->text().toStdString(), "");
    EXPECT_NE(p.logText().find("] : Connection to remote KM-7-TL-1 is closed"), std::string::npos);
    p.close();
}

// A refused local connect leaves Update disabled; pressing the remote button and releasing it
// enables Update again.
TEST(MainWindow, FailedLocalConnectDisablesUpdate)
{
    Program p({"--fault", "error,param=20,code=10"});
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    EXPECT_FALSE(p->RzToolButtonState->isChecked());
    EXPECT_EQ(p->RzStatusPaneMessage->text().toStdString(), " Access disabled from local host!");
    EXPECT_FALSE(p->RzToolButtonUpdate->isEnabled());
    EXPECT_TRUE(p->RzToolButtonRemote->isEnabled());
    // The two clicks put the remote button down and then up again, so the window is back in local
    // mode.
    p->RzToolButtonRemote->click();
    p->RzToolButtonRemote->click();
    EXPECT_TRUE(p->RzToolButtonUpdate->isEnabled());
    p.close();
}

// Changing the line interface type in the block and sending it makes the window show the E1 group
// in place of the P2Nets group.
TEST(MainWindow, SendingALineInterfaceChangeSwapsTheGroups)
{
    Program p({}, "[Settings]\r\nCOMPort=ttySIMg\r\nStatInterval=60000\r\n");
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    EXPECT_TRUE(p->GroupBoxP2Nets->isVisible());
    EXPECT_FALSE(p->GroupBoxE1->isVisible());
    // Byte 0 is saved before the change, so the check after the send shows that setLiType and the
    // device's answer left it as it was.
    const std::uint8_t untouched = p->Block().Bytes()[0];
    p->Block().setLiType(1);
    p->SendConfiguration();
    // liType is read after the send, from the block as the window holds it at that point.
    EXPECT_EQ(p->Block().liType(), 1u) << "the device took the block";
    EXPECT_EQ(p->Block().Bytes()[0], untouched);
    EXPECT_TRUE(p->GroupBoxE1->isVisible());
    EXPECT_FALSE(p->GroupBoxP2Nets->isVisible());
    EXPECT_EQ(p->StaticTextInterface->text().toStdString(), "E1");
    p.close();
}

// Closing the update window without a transfer must restart the statistics poll only when a
// connection was live before.
TEST(MainWindow, UpdateWindowClosedWithoutTransferRestartsOnlyALivePoll)
{
    Program p({});
    ASSERT_TRUE(p.simOk());
    // The update click opens a modal window and returns only when that window closes, so the
    // reject is scheduled first and runs 100 ms later while the modal window waits.
    auto closeSoon = [&] {
        QTimer::singleShot(100, [] {
            // qobject_cast gives null when no modal window is active or it is not a QDialog, so a
            // late timer does nothing.
            if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                w->reject();
        });
    };
    closeSoon();
    p->RzToolButtonUpdate->click();
    // With the port closed there is nothing to poll, so the timer stays off after the update
    // window closes.
    EXPECT_FALSE(p->TimerStatistics->isActive()) << "no poll on a closed port";
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    closeSoon();
    p->RzToolButtonUpdate->click();
    EXPECT_TRUE(p->TimerStatistics->isActive());
    EXPECT_TRUE(p->RzToolButtonState->isChecked());
    p.close();
}

// kNoSettingsFile starts without any settings file. Defaults apply, the first listed port is
// taken, no log is written, and the close writes the defaults into a new file.
TEST(MainWindow, FirstRunWithoutSettingsFile)
{
    Program p({}, kNoSettingsFile);
    ASSERT_TRUE(p.simOk());
    EXPECT_EQ(p->CurrentPortName(), "ttySIMg") << "COM1 is not there: the first listed port";
    EXPECT_EQ(p->Settings().statInterval, 1000);
    EXPECT_EQ(p->Settings().loopInterval, 1000);
    EXPECT_FALSE(p->Settings().logEnabled);
    p.close();
    // Logging is off by default, so the log text is empty even after a start and a stop.
    EXPECT_TRUE(p.logText().empty()) << "no log without CreateLogFile=yes";
    // settingsPath() gives the file created at close, which is then read back key by key.
    const std::string path = p.settingsPath();
    EXPECT_EQ(km7::ReadProfileString(path, "Settings", "FMTMode", ""), "0");
    EXPECT_EQ(km7::ReadProfileString(path, "Settings", "StatInterval", ""), "1000");
    EXPECT_EQ(km7::ReadProfileString(path, "Settings", "LoopInterval", ""), "1000");
    EXPECT_EQ(km7::ReadProfileString(path, "Settings", "CreateLogFile", ""), "no");
    EXPECT_EQ(km7::ReadProfileString(path, "Settings", "COMPort", ""), "ttySIMg");
}

// Choosing another port closes the old port's log, starts a log named after the new caption, and
// moves the session to the new port.
TEST(MainWindow, PortChangeMovesTheLogToTheNewPort)
{
    Program p({});
    ASSERT_TRUE(p.simOk());
    // A second simulator on ttySIMh, set up under "ann" inside the test folder, gives the new port
    // a device to answer.
    SimProcess second({}, p.dir().file("ann"), "ttySIMh");
    ASSERT_TRUE(second.ok());
    // The list is read at start; this run sees the new port after a refill.
    p->RzComboBoxPort->addItem("ttySIMh");
    const int before = p->Log()->LineCounter();
    p->RzComboBoxPort->setCurrentIndex(0);
    p->RzComboBoxPortChange(); // the same port again: nothing happens
    // An unchanged line count shows that picking the current port again did not close and reopen
    // the log.
    EXPECT_EQ(p->Log()->LineCounter(), before);
    p->RzComboBoxPort->setCurrentIndex(1);
    p->RzComboBoxPortChange();
    EXPECT_EQ(p->windowTitle().toStdString(), "KM-7-TL_v2.09 ttySIMh");
    EXPECT_EQ(p->Session().PortPath(), p.dir().file("ann/ttySIMh"));
    EXPECT_NE(p.logText().find("[2] : KM-7-TL_v2.09 stopped."), std::string::npos) << p.logText();
    // The new log is named after the window caption in lower case plus ".log": "KM-7-TL_v2.09
    // ttySIMh" gives "km-7-tl_v2.09 ttysimh.log".
    const std::string second_log = ReadText(p.dir().file("km-7-tl_v2.09 ttysimh.log"));
    EXPECT_NE(second_log.find("[1] : KM-7-TL_v2.09 started."), std::string::npos);
    p->RzToolButtonState->click();
    EXPECT_TRUE(p->RzToolButtonState->isChecked()) << "connects through the new port";
    p.close();
}

// From the moment the connect starts, the mode button and the port list are disabled, so a click
// on remote during the connect cannot switch the mode.
TEST(MainWindow, ModeAndPortAreLockedFromTheStartOfAConnect)
{
    // The slow fault stretches the connect past the 150 ms single shot, so the check runs while
    // the connect is still under way.
    Program p({"--real-time", "--fault", "slow,param=400,code=32"});
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonRemote->click();
    bool remoteEnabled = true, portEnabled = true;
    QTimer::singleShot(150, &p.form(), [&] {
        remoteEnabled = p->RzToolButtonRemote->isEnabled();
        portEnabled = p->RzComboBoxPort->isEnabled();
        p->RzToolButtonRemote->click(); // a disabled button ignores the click
    });
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    EXPECT_FALSE(remoteEnabled);
    EXPECT_FALSE(portEnabled);
    // The remote button and RemoteMode() both still say remote after the ignored click.
    EXPECT_TRUE(p->RzToolButtonRemote->isChecked());
    EXPECT_TRUE(p->RemoteMode());
    p->RzToolButtonState->click();
    EXPECT_NE(p.logText().find("] : Connection to remote KM-7-TL-1 is closed"), std::string::npos);
    p.close();
}

// Disconnecting during a line test must stop the test and reset its controls, so a later connect
// runs the statistics poll and not the loop poll.
TEST(MainWindow, LineTestThenDisconnectLeavesTheTestsGroupIdle)
{
    Program p({}, "[Settings]\r\nCOMPort=ttySIMg\r\nStatInterval=100\r\n");
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    p->RzBitBtnTest->click();
    // ASSERT on the caption: without a running test the rest of the checks prove nothing.
    ASSERT_EQ(p->RzBitBtnTest->text().toStdString(), "Disconnect");
    p->RzToolButtonState->click();
    EXPECT_FALSE(p->RzBitBtnTest->isChecked());
    EXPECT_EQ(p->RzBitBtnTest->text().toStdString(), "Connect");
    EXPECT_TRUE(p->RzComboBoxTest->isEnabled());
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    // After the clear, the statistics timer must run and the loop timer must not, since the test
    // ended with the disconnect.
    p->RzBitBtnClearStatistics->click();
    EXPECT_TRUE(p->TimerStatistics->isActive()) << "the statistics poll, not the line-test poll";
    EXPECT_FALSE(p->TimerLoopStatistics->isActive());
    p.close();
}

TEST(MainWindow, FailedConnectShowsNoGroup)
{
    // A VX-IP device that answers 11 and refuses 13.
    Program p({"--set", "port1=4", "--set", "vxip=0x34", "--fault", "error,param=11,code=13"});
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonState->click();
    EXPECT_FALSE(p->RzToolButtonState->isChecked());
    // Each group a connection may show is listed, and the object name in the failure text tells
    // which one is visible.
    for (QGroupBox* g : {p->GroupBoxState, p->GroupBoxStatistics, p->GroupBoxChannels, p->GroupBoxE1,
                         p->GroupBoxP2Nets, p->GroupBoxVXIP, p->GroupBoxTests})
        EXPECT_FALSE(g->isVisible()) << g->objectName().toStdString();
    p.close();
}

TEST(MainWindow, CloseDuringASilentRemotePollEndsSoon)
{
    // The remote device answers the connect, then falls silent: every poll
    // request waits 10 s an attempt.
    Program p({"--real-time", "--fault", "silent,code=33,skip=1"},
              "[Settings]\r\nCOMPort=ttySIMg\r\nCreateLogFile=yes\r\nStatInterval=100\r\n");
    ASSERT_TRUE(p.simOk());
    p->RzToolButtonRemote->click();
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked());
    // The exit click comes while a poll request waits for its answer.
    bool busyAtExit = false;
    QElapsedTimer t;
    // The exit click comes 600 ms after the connect, six poll periods of 100 ms, when a poll
    // request should be waiting on the silent device; busyAtExit records whether one really was.
    QTimer::singleShot(600, &p.form(), [&] {
        busyAtExit = p->Session().Busy();
        // The clock starts at the exit click, so the time measured covers only the close.
        t.start();
        p->RzToolButtonExit->click();
    });
    // The 15 s wait outlasts the 5 s bound, so a slow close shows up as a measured time and not
    // only as a timeout.
    EXPECT_TRUE(WaitUntil([&] { return !p->isVisible(); }, 15000));
    EXPECT_TRUE(busyAtExit);
    // A hang guard, not a speed test: far below the 30 s of three attempts.
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_NE(p.logText().find("] : KM-7-TL_v2.09 stopped."), std::string::npos);
}

// With no ports listed, the stored port name survives the close unchanged in the settings file.
TEST(MainWindow, NoPortListedKeepsTheStoredPort)
{
    Program p({}, "[Settings]\r\nCOMPort=ttyUSB7\r\n", KM7_INCOMPLETE_LIB);
    EXPECT_EQ(p->RzComboBoxPort->count(), 0);
    p.close();
    EXPECT_EQ(km7::ReadProfileString(p.settingsPath(), "Settings", "COMPort", ""), "ttyUSB7");
}

// Runs all the tests without a display.
int main(int argc, char** argv)
{
    // The offscreen platform must be set before QApplication is built, because the platform plugin
    // is chosen in its constructor.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A network port of the settings file through a real terminal server: the
// list shows its short name with its address as the hint, the caption the
// name, and the window connects through it.
TEST(MainWindow, ConnectsThroughATerminalServer)
{
    // Ser2Net::Binary() is empty when no ser2net program is found, and the test is then skipped
    // rather than failed.
    if (Ser2Net::Binary().empty())
        GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
    SimProcess sim({});
    ASSERT_TRUE(sim.ok());
    // The server serves the simulator's pseudo-terminal, so the window reaches the same device
    // over the network.
    Ser2Net server(sim.pts());
    ASSERT_TRUE(server.ok());
    // The [NetworkPorts] section maps the short name site1 to the server's address, COMPort
    // selects the port by that name, and KM7_SERIAL_LIB is the library loaded.
    Program p({}, "[Settings]\r\nCOMPort=site1\r\n[NetworkPorts]\r\nsite1=" + server.TelnetUrl() + "\r\n",
              KM7_SERIAL_LIB);
    const int entry = p->RzComboBoxPort->findText("site1");
    ASSERT_GE(entry, 0);
    // The entry keeps the address as its tool tip data, under Qt::ToolTipRole.
    EXPECT_EQ(p->RzComboBoxPort->itemData(entry, Qt::ToolTipRole).toString().toStdString(), server.TelnetUrl());
    EXPECT_EQ(p->RzComboBoxPort->currentText().toStdString(), "site1");
    EXPECT_EQ(p->windowTitle().toStdString(), "KM-7-TL_v2.09 site1");
    p->RzToolButtonState->click();
    ASSERT_TRUE(p->RzToolButtonState->isChecked()) << p->RzStatusPaneMessage->text().toStdString();
    EXPECT_EQ(p->StaticTextMux->text().toStdString(), "KM-7-TL-1");
    p->RzToolButtonState->click();
    EXPECT_FALSE(p->RzToolButtonState->isChecked());
    p.close();
}
