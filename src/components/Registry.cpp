#include "components/Registry.h"

#include "foundation/ProcessState.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace vexa {

struct Registry::Impl {
    QHash<QString, Factory> factories;
};

Registry::Registry()
    : d(std::make_unique<Impl>())
{
}

// Defined here because destroying the unique_ptr needs the complete Impl.
Registry::~Registry() = default;

Registry& Registry::instance()
{
    static Registry registry;
    return registry;
}

void Registry::registerFactory(const QString& className, Factory factory)
{
    d->factories.insert(className, std::move(factory));
}

void Registry::unregisterFactory(const QString& className)
{
    d->factories.remove(className);
}

bool Registry::isRegistered(const QString& className) const
{
    return d->factories.contains(className);
}

Registry::Factory Registry::factory(const QString& className) const
{
    // An unknown name gives an empty function, which ScopedComponent reads as "nothing to
    // restore".
    return d->factories.value(className);
}

std::unique_ptr<IComponent> Registry::create(const QString& className) const
{
    const auto it = d->factories.constFind(className);
    if (it == d->factories.constEnd() || !*it)
        throw VexaError(errc::CannotCreate,
            resTextOr(
                u"MSG_ERR_NOT_REGISTERED"_s, u"ActiveX component can't create object: %1 is not registered"_s)
                .arg(className));
    std::unique_ptr<IComponent> object;
    try {
        object = (*it)();
    } catch (...) {
        const VexaError cause = toVexaError(std::current_exception());
        throw VexaError(errc::CannotCreate,
            resTextOr(u"MSG_ERR_CANNOT_CREATE"_s, u"ActiveX component can't create object: %1: %2"_s)
                .arg(className, cause.description));
    }
    if (!object)
        throw VexaError(errc::CannotCreate,
            resTextOr(u"MSG_ERR_NO_OBJECT"_s, u"ActiveX component can't create object: %1 gave no object"_s)
                .arg(className));
    return object;
}

// The earlier factory is fetched before the body replaces it. Nested objects for one name must end
// in reverse order, or an outdated factory is put back.
ScopedComponent::ScopedComponent(QString className, Registry::Factory factory)
    : m_className(std::move(className))
    , m_previous(Registry::instance().factory(m_className))
{
    Registry::instance().registerFactory(m_className, std::move(factory));
}

ScopedComponent::~ScopedComponent()
{
    if (m_previous)
        Registry::instance().registerFactory(m_className, std::move(m_previous));
    else
        Registry::instance().unregisterFactory(m_className);
}

} // namespace vexa
