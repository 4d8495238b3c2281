// Program entry of kelvadra: hands the command line to the run driver.
#include "run/settings.h"

int main(int argc, char** argv) {
    return kelvadra_main(argc, argv);
}
