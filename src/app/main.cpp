// Install: the setup program of Tervik Calendar (usage: Install --help). Its setup version comes
// from the compile definition TERVIK_SETUP_VERSION of this file, so one library serves programs
// of several versions.
#include "app/setup.h"

#ifndef TERVIK_SETUP_VERSION
#define TERVIK_SETUP_VERSION "5.3"
#endif

int main(int argc, char** argv) {
  return RunSetup(argc, argv, TERVIK_SETUP_VERSION);
}
