// The object model the program's units are built on: TObject, events as method
// pointers, and TComponent with ownership by an owner.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace rtl {

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

template <class Signature>
class TMethod;

// An event: an object and one of its methods, or unset. Unlike std::function
// it compares equal to what was assigned, so a property read back can be
// checked against the handler that was set.
//
//     OnClick = TNotifyEvent::Of<&TKorvidForm::btnStartClick>(this);
//     if (OnClick) OnClick(this);
template <class... Args>
class TMethod<void(Args...)> {
public:
    TMethod() = default;

    template <auto Method, class Object>
    static TMethod Of(Object* object) {
        TMethod m;
        m.object_ = object;
        m.code_ = &Thunk<Method, Object>;
        return m;
    }

    explicit operator bool() const { return code_ != nullptr; }
    void operator()(Args... args) const { code_(object_, std::forward<Args>(args)...); }

    void* Object() const { return object_; }
    friend bool operator==(const TMethod&, const TMethod&) = default;

private:
    using Code = void (*)(void*, Args...);

    // One thunk per (class, method): comparing thunks compares methods.
    template <auto Method, class Object>
    static void Thunk(void* object, Args... args) {
        (static_cast<Object*>(object)->*Method)(std::forward<Args>(args)...);
    }

    void* object_ = nullptr;
    Code code_ = nullptr;
};

using TNotifyEvent = TMethod<void(TObject* Sender)>;

// A component is owned by its owner, which frees it (and everything it owns)
// when the owner itself is destroyed. Components are freed in the reverse
// order of their creation.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(index); }

protected:
    // Frees every owned component now, newest first. Derived destructors that
    // must outlive their children's teardown call it early.
    void DestroyComponents();

private:
    void Insert(TComponent* child) { components_.push_back(child); }
    void Remove(TComponent* child);

    TComponent* owner_;
    std::vector<TComponent*> components_;
    std::string name_;
    int tag_ = 0;
};

}  // namespace rtl
