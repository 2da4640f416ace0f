// corvane-debug: sends one request to a running game's debug port and prints
// the reply.
//   corvane-debug [--port N] [--id N] [--timeout S] CMD [key=value ...]
//   corvane-debug [--port N] [--timeout S] --raw LINE
// Exit status: 0 reply with ok true, 1 ok false, 2 no connection or timeout,
// 3 connection closed without a reply.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

namespace {

// Turns the command-line words into one JSON line, sends it over loopback TCP and copies to stdout
// what comes back before the peer closes. main works in order: options, then the request line,
// then the socket. The line is taken whole from --raw or assembled with quoted and all_decimal,
// and it is finished before the socket is opened, so a malformed argument costs no connection.
void usage() {
    fprintf(stderr,
            "usage: corvane-debug [--port N] [--id N] [--timeout S] CMD [key=value ...]\n"
            "       corvane-debug [--port N] [--timeout S] --raw LINE\n");
}

bool number(const char *s, long lo, long hi, long *out) {
    char *end = nullptr;
    errno = 0;
    const long v = strtol(s, &end, 10);
    // strtol consumes nothing from an empty string and returns 0, so that case needs its own test;
    // *end catches trailing text such as 80x, and errno catches overflow. On failure *out is
    // untouched, which keeps the caller's default.
    if (!*s || *end || errno || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Decides which values go out as bare JSON numbers: n=12 is sent as 12, while n=-1 or n=1.5 is
// sent as a string.
bool all_decimal(const std::string &v) {
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string quoted(const std::string &v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        // Without the cast, UTF-8 bytes would be negative where char is signed and would be
        // dropped too.
        if ((unsigned char)c < 0x20) continue;  // one line per request
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
    long port = 4370, id = 1, timeout = 35;
    std::string line;
    int i = 1;
    for (; i < argc; i++) {
        const std::string a = argv[i];
        const bool has = i + 1 < argc;
        // A missing or out-of-range value fails this test and falls through to the -- branch,
        // which prints the usage.
        if (a == "--port" && has && number(argv[i + 1], 1, 65535, &port)) i++;
        else if (a == "--id" && has && number(argv[i + 1], 0, 2147483647, &id)) i++;
        else if (a == "--timeout" && has && number(argv[i + 1], 1, 3600, &timeout)) i++;
        else if (a == "--raw" && has) line = argv[++i];
        else if (a.rfind("--", 0) == 0) {
            usage();
            return 2;
        } else break;
    }
    if (line.empty()) {
        if (i >= argc) {
            usage();
            return 2;
        }
        line = "{\"cmd\":" + quoted(argv[i++]) + ",\"id\":" + std::to_string(id);
        for (; i < argc; i++) {
            const std::string kv = argv[i];
            const size_t eq = kv.find('=');
            if (eq == std::string::npos || eq == 0) {
                fprintf(stderr, "corvane-debug: expected key=value, got '%s'\n", kv.c_str());
                return 2;
            }
            const std::string v = kv.substr(eq + 1);
            line += "," + quoted(kv.substr(0, eq)) + ":" + (all_decimal(v) ? v : quoted(v));
        }
        line += "}";
    }
    if (line.find('\n') == std::string::npos) line += "\n";

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 2;
    struct timeval tv = {timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The limit applies to each recv, so a reply that keeps arriving may take longer in total.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        fprintf(stderr, "corvane-debug: no connection to 127.0.0.1:%ld: %s\n", port, strerror(errno));
        close(fd);
        return 2;
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a signal that would end
    // the process.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != (ssize_t)line.size()) {
        fprintf(stderr, "corvane-debug: send failed: %s\n", strerror(errno));
        close(fd);
        return 2;
    }
    std::string reply;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            reply.append(buf, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            fprintf(stderr, "corvane-debug: no reply within %ld s\n", timeout);
            close(fd);
            return 2;
        }
        break;
    }
    close(fd);
    if (reply.empty()) return 3;
    fwrite(reply.data(), 1, reply.size(), stdout);
    if (reply.back() != '\n') fputc('\n', stdout);
    // A plain byte search, not a JSON parse: the reply has to spell this without a space after the
    // colon.
    return reply.find("\"ok\":true") != std::string::npos ? 0 : 1;
}
