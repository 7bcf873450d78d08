/*
 * Runs CMake in script mode as a child process and waits for it, so the caller gets one result
 * however the run ends.
 */
#include "support/cmake_script.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace stelvane {

CMakeScriptRun run_cmake_script(const std::string& script, const std::vector<std::string>& definitions) {
    QStringList arguments;
    for (const std::string& definition : definitions) arguments << QString::fromStdString("-D" + definition);
    arguments << QStringLiteral("-P") << QString::fromStdString(script);
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(STELVANE_CMAKE_COMMAND), arguments);
    CMakeScriptRun run;
    if (!cmake.waitForFinished(60000)) {
        // A failed start lands here too. The second wait lets the killed process end before its
        // output is read; exit_code stays -1.
        cmake.kill();
        cmake.waitForFinished();
        run.output = cmake.readAll().toStdString();
        return run;
    }
    run.exit_code = cmake.exitStatus() == QProcess::NormalExit ? cmake.exitCode() : -1;
    run.output = cmake.readAll().toStdString();
    return run;
}

}  // namespace stelvane
