// The application object, its menu bar and the program around them.
#pragma once

#include "platform/app/Application.h"
#include "platform/app/Menu.h"

class MenuBar1 : public platform::MenuBar {
 public:
  MenuBar1() { Constructor(); }
  void Constructor();
  void Untitled1();
  void Untitled2();
};

class App : public platform::Application {
 public:
  void Event_Open() override;
};

// Creates the application with its menu bar, runs the event loop and, once it
// has ended, releases the module objects in order. Returns the exit status.
int RunAgentProgram();

// The releases at the end of the program.
void ReleaseModules(App& app);
