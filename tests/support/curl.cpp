/*
 * Starts curl as a separate process and turns its printed answer into a status, headers and a
 * body. curl_answer goes through run_curl and keeps only the output, so a curl failure without
 * output shows as status 0 with no headers. Lookups on the result then compare header names
 * without case.
 */
#include "support/curl.h"

#include <QProcess>
#include <QString>
#include <cstdlib>

namespace stelvane {

namespace {

bool same_name(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

CurlRun run_curl(const QStringList& args, int max_time_s, const QStringList& runner) {
    QProcess process;
    const QStringList curl_args = QStringList{"--max-time", QString::number(max_time_s)} + args;
    // With a runner of {"setpriv", "X"}, setpriv is the program and its arguments are X, curl and
    // then curl's own.
    if (runner.isEmpty())
        process.start("curl", curl_args);
    else
        process.start(runner.front(), runner.mid(1) + QStringList{"curl"} + curl_args);
    // Five seconds more than curl's own limit, so that curl can report its timeout itself: the
    // default 10 gives 15000 ms.
    process.waitForFinished((max_time_s + 5) * 1000);
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

bool CurlAnswer::has(const std::string& name) const {
    for (const auto& h : headers)
        if (same_name(h.first, name)) return true;
    return false;
}

std::string CurlAnswer::header(const std::string& name) const {
    for (const auto& h : headers)
        if (same_name(h.first, name)) return h.second;
    return "<absent>";
}

CurlAnswer curl_answer(const std::string& url, const QStringList& extra, const QStringList& runner) {
    const std::string out =
        run_curl(QStringList{"-sS", "-i"} + extra + QStringList{QString::fromStdString(url)}, 15, runner).out;
    CurlAnswer answer;
    // The first blank line ends the headers. Without one, split is npos: the whole output counts
    // as head and the body is empty.
    const std::size_t split = out.find("\r\n\r\n");
    const std::string head = out.substr(0, split);
    answer.body = split == std::string::npos ? "" : out.substr(split + 4);
    std::size_t line_start = 0;
    bool first = true;
    while (line_start < head.size()) {
        std::size_t end = head.find("\r\n", line_start);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(line_start, end - line_start);
        if (first) {
            const std::size_t space = line.find(' ');
            // For "HTTP/1.1 204 No Content" the number starts after the first space and atoi stops
            // at the next one, giving 204.
            if (space != std::string::npos) answer.status = std::atoi(line.c_str() + space + 1);
            first = false;
        } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Repeated headers all stay, in the order received, which is why header() can return
            // the first.
            answer.headers.emplace_back(line.substr(0, colon), value);
        }
        line_start = end + 2;
    }
    return answer;
}

QStringList curl_headers(std::initializer_list<std::string> lines) {
    QStringList args;
    for (const auto& line : lines) args << "-H" << QString::fromStdString(line);
    return args;
}

}  // namespace stelvane
