#pragma once
// curl as the HTTP client of a test: answers as an ordinary client sees them,
// from a process of its own (or of another user, through a runner).
#include <QStringList>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace stelvane {

struct CurlRun {
    int exit_code = -1;
    std::string out;  // curl's standard output
};

// curl --max-time `max_time_s` with `args` as given. With a `runner`
// ("setpriv" and its arguments) curl runs through it.
CurlRun run_curl(const QStringList& args, int max_time_s = 10, const QStringList& runner = {});

// One answer as curl -i prints it.
struct CurlAnswer {
    int status = 0;  // 0: no answer
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Header names are compared without case.
    bool has(const std::string& name) const;
    // The first header of that name, "<absent>" when there is none (so an
    // empty header never passes for a missing one, nor the other way round).
    std::string header(const std::string& name) const;
};

// curl -sS -i on `url`, without following redirects; `extra` are further
// curl arguments, placed before the URL.
CurlAnswer curl_answer(const std::string& url, const QStringList& extra = {}, const QStringList& runner = {});

// "-H" and the line, for each line.
QStringList curl_headers(std::initializer_list<std::string> lines);

}  // namespace stelvane
