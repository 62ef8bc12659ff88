#pragma once
// Restarting the Dock so that it reads its new list of kept applications.

namespace dravelyn {

class DockRestarter {
public:
    virtual ~DockRestarter() = default;
    virtual void restartDock() = 0;
};

// This system has no Dock process to restart: the Linux form does nothing.
class SystemDockRestarter final : public DockRestarter {
public:
    void restartDock() override;
};

// The process-wide restarter.
DockRestarter& systemDockRestarter();

} // namespace dravelyn
