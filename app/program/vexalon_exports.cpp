#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/program/vexalon_impl.h"
#include "gui/common/message_box_dialogs.h"
#include "include/vexalon.h"
#include "route/dialog_service.h"
#include "route/log.h"

namespace {

// A host that set no dialog service of its own gets the program's message boxes.
void EnsureDialogService() {
    static std::unique_ptr<vx::MessageBoxDialogs> boxes;
    if (dynamic_cast<vx::SilentDialogService*>(&vx::Dialogs()) == nullptr)
        return;
    boxes = std::make_unique<vx::MessageBoxDialogs>();
    vx::SetDialogService(boxes.get());
}

}  // namespace

extern "C" VEXALON_API void CreateVexalonObject(vexalon::IVexalon** object,
                                                vexalon::IVexalonHost* host) {
    if (object == nullptr)
        return;
    // The host's object stays alive for the whole call, whatever the host does meanwhile.
    if (host != nullptr)
        host->AddRef();
    vx::InitLog();
    std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    auto* created = new TVexalonImpl();
    EnsureDialogService();
    *object = created;
    created->SetHost(host);
    if (host != nullptr)
        host->Release();
}
