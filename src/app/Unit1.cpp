#include "Unit1.h"

#include "ArchiveWindow.h"
#include "Unit1Strings.h"
#include "Unit2.h"
#include "Unit3.h"
#include "WindowCommon.h"
#include "ui_Unit1.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>

namespace {
// The models' names in the kept settings, in the order of the chooser's items.
const char *const kModelKeys[] = {"tamris2", "rovis2", "damvar1"};
const QString kModelKey = QStringLiteral("model");
} // namespace

TForm1::TForm1(const QStringList &extraPorts, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::TForm1>()), m_extraPorts(extraPorts)
{
    ui->setupUi(this);
    // Fixed dialog frame: no resizing, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | Qt::CustomizeWindowHint);
    setFixedSize(212, 201);
    setFont(WindowFont());

    setWindowTitle(Unit1Strings::Caption());
    ui->RadioGroup1->setTitle(Unit1Strings::GroupCaption());
    const QStringList models = Unit1Strings::Models();
    QRadioButton *items[] = {ui->RadioItem0, ui->RadioItem1, ui->RadioItem2};
    for (int i = 0; i < 3; ++i) {
        items[i]->setText(models[i]);
        m_items.addButton(items[i], i);
    }
    ui->Button1->setText(Unit1Strings::Continue());
    ui->Button1->setDefault(false);
    ui->Button1->setAutoDefault(false);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    // "Продолжить" moves left to make room for the archive's button.
    ui->Button1->setGeometry(8, 152, 96, 25);
    m_archiveButton = new QPushButton(Unit1Strings::Archive(), this);
    m_archiveButton->setObjectName(QStringLiteral("btnArchive"));
    m_archiveButton->setToolTip(Unit1Strings::ArchiveHint());
    m_archiveButton->setAutoDefault(false);
    m_archiveButton->setGeometry(108, 152, 96, 25);
    connect(m_archiveButton, &QPushButton::clicked, this, &TForm1::ArchiveClick);
    // The analyzer windows open the same window from their record tabs.
    TAnalyzerWindow::SetArchiveWindowOpener([](QWidget *parent, const QString &analyzer) {
        auto *w = new TArchiveWindow(TAnalyzerWindow::ArchiveDatabase(), analyzer, parent);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
    });

    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    SetItemIndex(0);
}

void TForm1::RememberChoices()
{
    m_remember = true;
    const QString model = QSettings().value(kModelKey).toString();
    for (int i = 0; i < int(std::size(kModelKeys)); ++i)
        if (model == QLatin1String(kModelKeys[i]))
            SetItemIndex(i);
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // Enter presses "Продолжить" only when it has the focus: it is not the
    // window's default button.
    if (!TakeEnter(this, event))
        QDialog::keyPressEvent(event);
}

int TForm1::ItemIndex() const
{
    return m_items.checkedId();
}

void TForm1::SetItemIndex(int index)
{
    if (index < 0) {
        m_items.setExclusive(false);
        for (QAbstractButton *b : m_items.buttons())
            b->setChecked(false);
        m_items.setExclusive(true);
        return;
    }
    if (QAbstractButton *b = m_items.button(index))
        b->setChecked(true);
}

void TForm1::ArchiveClick()
{
    auto *w = new TArchiveWindow(TAnalyzerWindow::ArchiveDatabase(), QString(), this);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
}

void TForm1::Button1Click()
{
    if (m_modelWindow)
        return; // only one model window per run
    hide();
    if (ItemIndex() <= 0)
        m_modelWindow = std::make_unique<TForm2>(m_extraPorts);
    else
        m_modelWindow = std::make_unique<TForm3>(m_extraPorts);
    if (m_remember) {
        const QString model = QLatin1String(kModelKeys[qMax(0, ItemIndex())]);
        QSettings().setValue(kModelKey, model);
        m_modelWindow->RememberAs(model);
    }

    // Shown modally; the program ends when it is closed (or at a signal).
    m_modelWindow->exec();
    m_modelWindow->SaveChoices();
    close();
}
