#include <string>
#include <vector>

#include "app/entry.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    return qm::bin_main(arguments);
}
