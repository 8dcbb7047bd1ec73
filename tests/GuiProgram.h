// One headless program run for the window tests: settings file, log
// folder, the simulator in process (listed as the port "ttySIMg") and the
// three windows, with message boxes captured.
#pragma once

#include "config/ui/UFormSetup.h"
#include "monitor/ui/Program.h"
#include "update/ui/UFormSoftware.h"

#include "InProcessSim.h"
#include "SimProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void Pump(int ms)
{
    WaitUntil([] { return false; }, ms);
}

inline QColor TextColour(QLabel* l) { return l->palette().color(QPalette::WindowText); }

inline const std::string kNoSettingsFile = "<none>";

// One program run: settings file, log folder, simulator, the three windows.
class Program {
public:
    // `library` empty: the simulator in process stands in for the serial
    // library; else the named library is loaded (and finds no simulator).
    explicit Program(const std::vector<std::string>& simArgs, const std::string& settings = "",
                     const std::string& library = "")
        : sim_(simArgs)
    {
        if (settings != kNoSettingsFile)
            WriteText(dir_.file("km7tl.ini"),
                      settings.empty() ? "[Settings]\r\nCOMPort=ttySIMg\r\nCreateLogFile=yes\r\n" : settings);
        std::filesystem::create_directories(dir_.file("ann"));
        std::filesystem::create_symlink("/dev/null", dir_.file("ann/ttySIMg"));
        TFormMain::Environment env;
        env.settingsPath = dir_.file("km7tl.ini");
        env.libraryPath = library;
        if (library.empty())
            env.port = &sim_.port();
        env.ports.announceFolder = dir_.file("ann");
        env.ports.sysClassTty = dir_.file("nosys");
        env.logDirectory = dir_.path();
        env.messageBoxes = &boxes;
        ProgramWindows windows = CreateProgramWindows(env);
        main_ = std::move(windows.main);
        software_ = windows.software;
        setup_ = windows.setup;
        main_->show();
    }
    TFormMain* operator->() { return main_.get(); }
    TFormMain& form() { return *main_; }
    TFormSetup* setup() { return setup_; }
    const TempDir& dir() const { return dir_; }
    bool simOk() const { return sim_.ok(); }
    InProcessSim& sim() { return sim_; }
    std::string settingsPath() const { return dir_.file("km7tl.ini"); }
    std::string logText() { return ReadText(dir_.file("km-7-tl_v2.09 ttysimg.log")); }
    void close() { main_->close(); }

    struct Boxes : km7::MessageBoxes {
        std::vector<std::string> shown;
        void Show(QWidget*, const QString& caption, const QString& text) override
        {
            shown.push_back(caption.toStdString() + ": " + text.toStdString());
        }
    } boxes;

private:
    TempDir dir_;
    InProcessSim sim_;
    std::unique_ptr<TFormMain> main_;
    TFormSoftware* software_ = nullptr;
    TFormSetup* setup_ = nullptr;
};

} // namespace
