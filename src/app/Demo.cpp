#include "Demo.h"

#include "EEP.h"
#include "SimAnalyzer.h"

DemoSession::DemoSession() = default;
DemoSession::~DemoSession() = default;

bool DemoSession::start(const QString &model, QString *error)
{
    SimAnalyzer::Model m;
    if (model == QLatin1String("milk")) {
        m = SimAnalyzer::Model::Milk;
    } else if (model == QLatin1String("beverage")) {
        m = SimAnalyzer::Model::Beverage;
    } else {
        if (error)
            *error = QStringLiteral("unknown model '%1' (milk or beverage)").arg(model);
        return false;
    }
    m_sim = std::make_unique<SimAnalyzer>(m);
    return m_sim->start(error);
}

QString DemoSession::portName() const { return m_sim ? m_sim->portName() : QString(); }

void ListExtraPorts(const QString &demoPort, const QStringList &portOptions)
{
    QStringList names;
    if (!demoPort.isEmpty())
        names << demoPort;
    names << portOptions;
    SetExtraPortNames(names);
}
