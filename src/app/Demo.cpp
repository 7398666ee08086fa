/*
 * Runs a simulated analyzer for the application and puts its port first in the port lists; in a
 * build without VARNEX_WITH_SIM start() fails with a message and portName() stays empty, so
 * callers need no condition of their own.
 */
#include "Demo.h"

#ifdef VARNEX_WITH_SIM
#include "SimAnalyzer.h"
#else
// An empty but complete type, which the unique_ptr member needs where the destructor below deletes
// it.
class SimAnalyzer {};
#endif

DemoSession::DemoSession() = default;
DemoSession::~DemoSession() = default;

#include "Capabilities.h"

QString DemoModelChoices()
{
    return ModelName(Model::Milk) + QStringLiteral(" или ") + ModelName(Model::Beverage);
}

#ifdef VARNEX_WITH_SIM
bool DemoSession::start(const QString &model, QString *error)
{
    if (const std::optional<Model> m = ModelFromName(model)) {
        m_sim = std::make_unique<SimAnalyzer>(*m);
        return m_sim->start(error);
    }
    if (error)
        *error = QStringLiteral("неизвестная модель \"%1\" (%2)").arg(model, DemoModelChoices());
    return false;
}

QString DemoSession::portName() const
{
    return m_sim ? m_sim->portName() : QString();
}
#else

// Without pseudo-terminals there is no simulated analyzer to start.
bool DemoSession::start(const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("имитатор анализатора недоступен в этой системе");
    return false;
}

QString DemoSession::portName() const
{
    return {};
}
#endif

QStringList ExtraPortNames(const QString &demoPort, const QStringList &portOptions)
{
    QStringList names;
    // Without a demo the name is empty and must not become a blank entry in the lists.
    if (!demoPort.isEmpty())
        names << demoPort;
    names << portOptions;
    return names;
}
