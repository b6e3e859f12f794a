/*
 * Checks that CreateObject finds a component by its class name, and that every way of failing ends
 * in one error. ScopedComponent registers a factory for the length of a scope, so the tests leave
 * nothing behind in the shared registry.
 */
#include "components/Registry.h"

#include <gtest/gtest.h>

using namespace vexa;
using namespace Qt::StringLiterals;

namespace {

class IGreeter : public IComponent {
public:
    virtual QString greet() = 0;
};

class Greeter final : public IGreeter {
public:
    QString greet() override { return u"hello"_s; }
};

// Can be created but is no IGreeter, which makes the request fail on the type and not in the
// factory.
class Other final : public IComponent { };

} // namespace

TEST(RegistryTest, CreatesByClassNameAndRestoresAfterAnOverride)
{
    const QString name = u"test.Greeter"_s;
    {
        ScopedComponent fake(name, [] { return std::make_unique<Greeter>(); });
        EXPECT_EQ(CreateObject<IGreeter>(name)->greet(), u"hello"_s);
    }
    EXPECT_FALSE(Registry::instance().isRegistered(name));
}

TEST(RegistryTest, UnknownFailingOrWrongClassesRaise429NamingTheClass)
{
    // The factory's own number 53 must not reach the caller: it becomes errc::CannotCreate, and
    // only its description is carried along.
    ScopedComponent failing(u"test.Failing"_s,
        []() -> std::unique_ptr<IComponent> { throw VexaError(53, u"host file missing"_s); });
    ScopedComponent other(u"test.Other"_s, [] { return std::make_unique<Other>(); });

    for (const QString& name : {u"test.Unknown"_s, u"test.Failing"_s, u"test.Other"_s}) {
        try {
            (void)CreateObject<IGreeter>(name);
            FAIL() << "no error for " << name.toStdString();
        } catch (const VexaError& e) {
            EXPECT_EQ(e.number, errc::CannotCreate);
            EXPECT_TRUE(e.description.contains(name)) << e.description.toStdString();
        }
    }
    try {
        (void)CreateObject<IGreeter>(u"test.Failing"_s);
    } catch (const VexaError& e) {
        EXPECT_TRUE(e.description.contains(u"host file missing"_s));
    }
}
