#include "lumora.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    lumora window;
    window.show();
    return application.exec();
}

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>

// Windows GUI entry point: split the wide command line and convert each argument
// to the ANSI code page before the application object sees it.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    LPWSTR *wideArgv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!wideArgv)
        return -1;

    char **argv = new char *[argc + 1];
    for (int i = 0; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_ACP, 0, wideArgv[i], -1, nullptr, 0, nullptr, nullptr);
        argv[i] = new char[size];
        WideCharToMultiByte(CP_ACP, 0, wideArgv[i], -1, argv[i], size, nullptr, nullptr);
    }
    argv[argc] = nullptr;
    LocalFree(wideArgv);

    const int result = main(argc, argv);

    for (int i = 0; argv[i]; ++i)
        delete[] argv[i];
    delete[] argv;
    return result;
}
#endif
