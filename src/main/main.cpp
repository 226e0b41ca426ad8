#include <cstdio>
#include <unistd.h>

#include "config/data_dir.hpp"

int main() {
    auto dir = tovra::config::data_dir();
    if (!dir) {
        std::fprintf(stderr, "tovra: %s\n", dir.error().to_string().c_str());
        return 1;
    }
    std::printf("Tovra data folder: %s\n", dir->c_str());
    return 0;
}
