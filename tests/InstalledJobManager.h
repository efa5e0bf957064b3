// A job manager of a test's own, installed as the engine's for the test's scope: shut down and
// taken out again on every way out, so a failed assertion's early return leaves the engine no
// manager that is gone.
#pragma once

#include <cstdint>

#include "Platform/JobManager.h"

class InstalledJobManager {
 public:
  explicit InstalledJobManager(int32_t workers) : previous_(g_JobManager) {
    manager.Init(workers);
    g_JobManager = &manager;
  }
  ~InstalledJobManager() {
    manager.Shutdown();
    g_JobManager = previous_;
  }
  InstalledJobManager(const InstalledJobManager&) = delete;
  InstalledJobManager& operator=(const InstalledJobManager&) = delete;

  JobManager manager;

 private:
  JobManager* previous_;
};
