#include "platform/rtl/Classes.h"

#include <algorithm>

namespace rtl {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->Insert(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) owner_->Remove(this);
}

void TComponent::DestroyComponents() {
    // Newest first; each child removes itself from the list as it goes.
    while (!components_.empty()) {
        TComponent* child = components_.back();
        delete child;
    }
}

void TComponent::Remove(TComponent* child) {
    const auto it = std::find(components_.rbegin(), components_.rend(), child);
    if (it != components_.rend()) components_.erase(std::next(it).base());
}

}  // namespace rtl
