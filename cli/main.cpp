#include "cli/qvpatch.h"

int main(int argc, char **argv)
{
    return QvpatchMain(argc, argv);
}
