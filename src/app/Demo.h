#pragma once
// The built-in simulated analyzer of --demo, listed first in every port list.
#include <QString>
#include <QStringList>
#include <memory>

class SimAnalyzer;

class DemoSession {
public:
    DemoSession();
    ~DemoSession();
    // model: one of DemoModelChoices(). False with a message when it cannot start.
    bool start(const QString &model, QString *error);
    QString portName() const;

private:
    std::unique_ptr<SimAnalyzer> m_sim;
};

// The model names --demo takes, for texts: "milk or beverage".
QString DemoModelChoices();

// The names to list before the system's ports: the demo port, then --port names.
QStringList ExtraPortNames(const QString &demoPort, const QStringList &portOptions);
