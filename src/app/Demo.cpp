#include "Demo.h"

#include "EEP.h"
#ifdef VARNEX_WITH_SIM
#include "SimAnalyzer.h"
#else
class SimAnalyzer {};
#endif

DemoSession::DemoSession() = default;
DemoSession::~DemoSession() = default;

#ifdef VARNEX_WITH_SIM
namespace {
// The one place the program reads a model name.
struct ModelName {
    QLatin1String name;
    SimAnalyzer::Model model;
};
const ModelName kModels[] = {
    {QLatin1String("milk"), SimAnalyzer::Model::Milk},
    {QLatin1String("beverage"), SimAnalyzer::Model::Beverage},
};
} // namespace

QString DemoModelChoices()
{
    QStringList names;
    for (const ModelName &m : kModels)
        names << m.name;
    return names.join(QLatin1String(" or "));
}

bool DemoSession::start(const QString &model, QString *error)
{
    for (const ModelName &m : kModels) {
        if (model == m.name) {
            m_sim = std::make_unique<SimAnalyzer>(m.model);
            return m_sim->start(error);
        }
    }
    if (error)
        *error = QStringLiteral("unknown model '%1' (%2)").arg(model, DemoModelChoices());
    return false;
}

QString DemoSession::portName() const { return m_sim ? m_sim->portName() : QString(); }
#else
QString DemoModelChoices() { return QStringLiteral("milk or beverage"); }

// Without pseudo-terminals there is no simulated analyzer to start.
bool DemoSession::start(const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("the simulated analyzer is not available on this system");
    return false;
}

QString DemoSession::portName() const { return {}; }
#endif

void ListExtraPorts(const QString &demoPort, const QStringList &portOptions)
{
    QStringList names;
    if (!demoPort.isEmpty())
        names << demoPort;
    names << portOptions;
    SetExtraPortNames(names);
}
