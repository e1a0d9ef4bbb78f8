// corvane: the command-line client. Speaks the host's wire formats through the same code the host uses.

#include "App/Client/ClientCli.h"

int main(int argc, char** argv)
{
    return corvane::runClient(argc, argv, corvane::processEnvironment(CORVANE_VERSION));
}
