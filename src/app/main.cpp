// relvane: the configuration utility's window.
#include "app/relvane_app.h"

int main(int argc, char** argv)
{
    return CRelvaneApp::Main(argc, argv);
}
