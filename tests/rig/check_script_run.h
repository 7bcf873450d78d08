#pragma once
// The tree's check scripts (include order, rooms, settings names) are tried
// on small trees of their own: this runs one over a folder and writes such a
// tree.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace stelvane {
namespace rig {

struct CheckRun {
    int exit_code = -1;  // -1: did not finish or crashed
    std::string output;  // stdout and stderr merged
};

// `script` under scripts/ of this tree, over `folder`.
inline CheckRun run_check_script(const char* script, const std::string& folder,
                                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess check;
    check.setProcessEnvironment(environment);
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral("bash"), {QStringLiteral(STELVANE_SOURCE_DIR "/scripts/") + QString::fromUtf8(script),
                                         QString::fromStdString(folder)});
    CheckRun run;
    // A bound for a hung script only; a run over this whole tree takes about a second.
    if (!check.waitForFinished(60000)) {
        check.kill();
        check.waitForFinished();
    } else if (check.exitStatus() == QProcess::NormalExit) {
        run.exit_code = check.exitCode();
    }
    run.output = check.readAll().toStdString();
    return run;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// Each file at its path under `under` in `dir`.
inline void write_tree(const TempDir& dir, const Files& files, const std::string& under = "") {
    for (const auto& [name, text] : files) dir.write(under + name, text);
}

}  // namespace rig
}  // namespace stelvane
