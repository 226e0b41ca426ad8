#pragma once
// Stub programs put first on PATH: each records its arguments, one per line,
// into "<name>.args" in the stub folder, then runs the given shell body.

#include <filesystem>
#include <fstream>
#include <string>

#include "tovra_test/support.hpp"

namespace tovra::test {

class StubBin {
public:
    StubBin() {
        std::string path = dir_.path().string();
        if (const char* old = std::getenv("PATH")) path += std::string(":") + old;
        env_.set("PATH", path.c_str());
    }
    void add(const std::string& name, const std::string& body = "exit 0") {
        auto p = dir_ / name;
        std::ofstream f(p);
        f << "#!/bin/sh\n"
          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << (dir_ / (name + ".args")).string() << "'\n"
          << "echo \"LANG=$LANG LC_ALL=$LC_ALL\" > '" << (dir_ / (name + ".env")).string() << "'\n"
          << body << "\n";
        f.close();
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    std::string args(const std::string& name) const { return read(name + ".args"); }
    std::string env(const std::string& name) const { return read(name + ".env"); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    std::string read(const std::string& file) const {
        std::ifstream f(dir_ / file);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    TempDir dir_{"tovra-stubs"};
    EnvGuard env_;
};

}  // namespace tovra::test
