// tovra-sign: makes release signing keys and signs app bundles.
//
//   tovra-sign keygen <private key file> <public key file>
//   tovra-sign sign <private key file> <Tovra.app>
//   tovra-sign verify <Tovra.app> [public key hex]
//
// The private key is read only from the file named on the command line and
// is never printed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "updates/sign.hpp"
#include "util/fs.hpp"

namespace sign = tovra::updates::sign;

namespace {

int usage() {
    std::fputs("usage: tovra-sign keygen <private key file> <public key file>\n"
               "       tovra-sign sign <private key file> <Tovra.app>\n"
               "       tovra-sign verify <Tovra.app> [public key hex]\n",
               stderr);
    return 2;
}

int failure(const std::string& text) {
    std::fprintf(stderr, "tovra-sign: %s\n", text.c_str());
    return 1;
}

// A new file only this user can read, never through a link.
bool write_new(const char* path, const std::string& data, mode_t mode) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view cmd = argv[1];
    if (cmd == "keygen" && argc == 4) {
        auto pair = sign::generate_key();
        if (!pair) return failure(pair.error().to_string());
        if (!write_new(argv[2], pair->private_pem, 0600)) return failure(std::string("couldn't create ") + argv[2]);
        if (!write_new(argv[3], sign::public_key_hex(pair->public_key) + "\n", 0644))
            return failure(std::string("couldn't create ") + argv[3]);
        std::printf("key id %s\n", sign::key_id(pair->public_key).c_str());
        return 0;
    }
    if (cmd == "sign" && argc == 4) {
        auto pem = tovra::util::read_file(argv[2]);
        if (!pem) return failure(std::string("couldn't read ") + argv[2]);
        if (auto r = sign::sign_bundle(argv[3], *pem); !r) return failure(r.error().to_string());
        auto pub = sign::public_key_of(*pem);
        std::printf("signed %s with key id %s\n", argv[3], pub ? sign::key_id(*pub).c_str() : "?");
        return 0;
    }
    if (cmd == "verify" && (argc == 3 || argc == 4)) {
        auto v = sign::verify_bundle(argv[2]);
        if (v.kind == sign::Verdict::Kind::Unsigned) return failure("not signed");
        if (v.kind == sign::Verdict::Kind::Invalid) return failure("invalid: " + v.reason);
        if (argc == 4) {
            auto want = sign::parse_public_key(argv[3]);
            if (!want) return failure(want.error().to_string());
            if (*want != v.key) return failure("signed by key id " + v.key_id + ", not by the given key");
        }
        std::printf("valid, key id %s\n", v.key_id.c_str());
        return 0;
    }
    return usage();
}
