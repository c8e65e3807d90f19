// A host of an older standard that includes zanvo.hpp (compiled by check_cxx14_error.cmake).
#include "zanvo.hpp"

int main() {
    return 0;
}
