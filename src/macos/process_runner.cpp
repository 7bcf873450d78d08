/*
 * Runs a program synchronously through QProcess, blocking the calling thread without a time limit
 * until it ends, and returns its output when asked to.
 */
#include "macos/process_runner.h"

#include <QProcess>
#include <QStringList>
#include <stdexcept>

namespace stelvane {

namespace {

class QProcessRunner final : public ProcessRunner {
public:
    ProcessOutput run(const std::string& program, const std::vector<std::string>& args, const std::string& working_dir,
                      bool capture) override {
        QProcess process;
        QStringList arguments;
        for (const std::string& a : args) arguments << QString::fromStdString(a);
        if (!working_dir.empty()) process.setWorkingDirectory(QString::fromStdString(working_dir));
        // Separate channels keep the two outputs apart for the caller; forwarded ones go straight
        // to our own, which leaves both result strings empty.
        process.setProcessChannelMode(capture ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
        process.start(QString::fromStdString(program), arguments);
        // -1 switches off the timeout, so false here means the start failed, for example because
        // the program was not found.
        if (!process.waitForStarted(-1)) {
            throw std::runtime_error("cannot start " + program + ": " + process.errorString().toStdString());
        }
        // The output is read after the end, so it is complete; QProcess buffers it meanwhile.
        process.waitForFinished(-1);
        ProcessOutput out;
        if (capture) {
            out.standard_output = QString::fromUtf8(process.readAllStandardOutput()).toStdString();
            out.standard_error = QString::fromUtf8(process.readAllStandardError()).toStdString();
        }
        return out;
    }
};

}  // namespace

std::shared_ptr<ProcessRunner> make_qprocess_runner() {
    return std::make_shared<QProcessRunner>();
}

}  // namespace stelvane
