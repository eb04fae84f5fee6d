#include "window.h"

int main(int argc, char **argv)
{
    return run_pinknoise(argc, argv);
}
