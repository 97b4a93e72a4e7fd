#include "tool/command_line.h"
#include "tool/file_ops.h"

int main(int argc, char** argv) { return kaltor::runCommandLine(argc, argv, kaltor::posixFileOps); }
