#pragma once

#include "foundation/VexaError.h"

#include <QString>

#include <functional>
#include <memory>

namespace vexa {

// Base of every outside component the program creates by class name.
class IComponent {
public:
    virtual ~IComponent() = default;
};

// Creates components by class name ("velm.IActiveWorkspace"), the stand-in for creating
// an automation object by its class name. The host links its own factories; the
// project's implementations are registered by registerCoreComponents() and, for those
// with windows, registerUiComponents(). Tests replace entries with ScopedComponent.
class Registry {
public:
    using Factory = std::function<std::unique_ptr<IComponent>()>;

    static Registry& instance();

    // Adds or replaces the factory of a class name.
    void registerFactory(const QString& className, Factory factory);
    void unregisterFactory(const QString& className);
    bool isRegistered(const QString& className) const;
    Factory factory(const QString& className) const;

    // Raises error 429 naming the class and the cause when the class is unknown, its
    // factory fails or gives nothing.
    std::unique_ptr<IComponent> create(const QString& className) const;

private:
    struct Impl;
    Registry();
    ~Registry();
    std::unique_ptr<Impl> d;
};

// Creates a component and checks that it offers the interface I (error 429 otherwise).
template <class I> std::unique_ptr<I> CreateObject(const QString& className)
{
    std::unique_ptr<IComponent> object = Registry::instance().create(className);
    if (auto* typed = dynamic_cast<I*>(object.get())) {
        object.release();
        return std::unique_ptr<I>(typed);
    }
    throw VexaError(errc::CannotCreate,
        QStringLiteral("ActiveX component can't create object: %1 does not offer the "
                       "requested interface")
            .arg(className));
}

// Replaces one class name's factory for the lifetime of the object (tests).
class ScopedComponent {
public:
    ScopedComponent(QString className, Registry::Factory factory);
    ~ScopedComponent();
    ScopedComponent(const ScopedComponent&) = delete;
    ScopedComponent& operator=(const ScopedComponent&) = delete;

private:
    QString m_className;
    Registry::Factory m_previous;
};

// Registers the implementations of this project that need no windows (host layer,
// sibling components, transfer clients).
void registerCoreComponents();

} // namespace vexa
