// One headless program run for the window tests: settings file, log
// folder, simulator and the three windows, with message boxes captured.
#pragma once

#include "config/ui/UFormSetup.h"
#include "monitor/ui/UFormMain.h"
#include "update/ui/UFormSoftware.h"

#include "SimProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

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
    explicit Program(std::vector<std::string> simArgs, const std::string& settings = "",
                     const std::string& library = KM7_SERIAL_LIB)
        : sim_(std::move(simArgs), dir_.file("ann"), "ttySIMg")
    {
        if (settings != kNoSettingsFile)
            WriteText(dir_.file("km7tl.ini"),
                      settings.empty() ? "[Settings]\r\nCOMPort=ttySIMg\r\nCreateLogFile=yes\r\n" : settings);
        TFormMain::Environment env;
        env.settingsPath = dir_.file("km7tl.ini");
        env.libraryPath = library;
        env.ports.announceFolder = dir_.file("ann");
        env.ports.sysClassTty = dir_.file("nosys");
        env.logDirectory = dir_.path();
        env.messageBoxes = &boxes;
        main_ = std::make_unique<TFormMain>(env);
        software_ = new TFormSoftware(main_->Session(), env.settingsPath, main_.get());
        setup_ = new TFormSetup(main_->Session(), env.settingsPath, main_.get(), &boxes);
        main_->SetUpdateWindow(software_);
        main_->show();
    }
    TFormMain* operator->() { return main_.get(); }
    TFormMain& form() { return *main_; }
    TFormSetup* setup() { return setup_; }
    const TempDir& dir() const { return dir_; }
    bool simOk() const { return sim_.ok(); }
    SimProcess& sim() { return sim_; }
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
    SimProcess sim_;
    std::unique_ptr<TFormMain> main_;
    TFormSoftware* software_ = nullptr;
    TFormSetup* setup_ = nullptr;
};

} // namespace
