// Connects the main window to a running simulator, headless, and saves a
// picture of the connected window, and on request one of the setup window
// opened on the connected device:
// km7shot <port name> <announce folder> <out.png> [setup.png]
// With KM7SHOT_REMOTE=1 in the environment it connects to the remote device.
#include "config/ui/UFormSetup.h"
#include "monitor/ui/Program.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: km7shot <port name> <announce folder> <out.png> [setup.png]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string dir = QCoreApplication::applicationDirPath().toStdString();
    const std::string ini = dir + "/km7shot.ini";
    std::FILE* f = std::fopen(ini.c_str(), "wb");
    if (!f)
        return 1;
    std::fprintf(f, "[Settings]\r\nCOMPort=%s\r\nStatInterval=300\r\n", argv[1]);
    std::fclose(f);
    TFormMain::Environment env;
    env.settingsPath = ini;
    env.libraryPath = dir + "/serial.so";
    env.ports.announceFolder = argv[2];
    const ProgramWindows windows = CreateProgramWindows(env);
    TFormMain& main = *windows.main;
    TFormSetup& setup = *windows.setup;
    main.show();
    if (qEnvironmentVariableIntValue("KM7SHOT_REMOTE") == 1)
        main.RzToolButtonRemote->click();
    main.RzToolButtonState->click();
    Pump(2500);
    bool ok = main.grab().save(QString::fromLocal8Bit(argv[3]));
    std::printf("%s: %s\n", ok ? "saved" : "not saved", main.RzStatusPaneMessage->text().toUtf8().constData());
    if (argc == 5) {
        // As the operator opens it: the Setup button reads the block first.
        main.RzToolButtonSetup->click();
        Pump(1000);
        const bool shown = setup.isVisible();
        const bool saved = shown && setup.grab().save(QString::fromLocal8Bit(argv[4]));
        std::printf("setup %s: %s\n", saved ? "saved" : shown ? "not saved" : "not opened",
                    main.RzStatusPaneMessage->text().toUtf8().constData());
        ok = ok && saved;
        setup.hide();
    }
    main.close();
    return ok ? 0 : 1;
}
