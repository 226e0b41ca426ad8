// A child for the spawn tests that reports how it was started: whether it
// leads its session and its process group, what its standard descriptors
// are, and which other descriptors it holds. One "key value" line each, into
// the file named by its argument (written under a temporary name, then
// renamed, so the reader never sees half of it).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Before anything is opened here: what was handed over.
    std::string others;
    const long max_fd = sysconf(_SC_OPEN_MAX) > 0 && sysconf(_SC_OPEN_MAX) < 65536 ? sysconf(_SC_OPEN_MAX) : 65536;
    for (int fd = 3; fd < max_fd; ++fd)
        if (fcntl(fd, F_GETFD) != -1) others += (others.empty() ? "" : ",") + std::to_string(fd);
    struct stat null_st {};
    stat("/dev/null", &null_st);
    std::string report;
    report += "pid " + std::to_string(getpid()) + "\n";
    report += std::string("session_leader ") + (getsid(0) == getpid() ? "yes" : "no") + "\n";
    report += std::string("group_leader ") + (getpgid(0) == getpid() ? "yes" : "no") + "\n";
    for (int fd = 0; fd < 3; ++fd) {
        struct stat st {};
        std::string what = "closed";
        if (fstat(fd, &st) == 0) {
            const bool is_null = S_ISCHR(st.st_mode) && st.st_rdev == null_st.st_rdev;
            const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
            what = std::string(is_null ? "null" : "other") + (mode == O_RDONLY ? "-r" : mode == O_WRONLY ? "-w" : "-rw");
        }
        report += "fd" + std::to_string(fd) + " " + what + "\n";
    }
    report += "others " + (others.empty() ? std::string("none") : others) + "\n";
    const std::string part = std::string(argv[1]) + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (!f) return 1;
    std::fputs(report.c_str(), f);
    std::fclose(f);
    return std::rename(part.c_str(), argv[1]) == 0 ? 0 : 1;
}
