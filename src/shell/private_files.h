#pragma once
// The user's own files of the program are closed to other accounts: the
// user-data folder (logs and settings), the roaming folder (session, agent
// browser profile), their config folders, the OBS widgets and the logs.
// They are created so; what an older version left open (0755 folders, 0644
// logs) is closed at start, each one logged the one time it is found open.

namespace stelvane {

void _restrict_private_files();

}  // namespace stelvane
