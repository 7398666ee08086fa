#include "QtTranslation.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Texts of Qt's file dialog that the installed catalog lacks (Qt 6 moved
// them to a context of their own): the type column of a folder says "Folder".
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char * = nullptr, int = -1) const override
    {
        static const QHash<QByteArray, QString> iconProvider{
            {"Drive", QStringLiteral("Диск")},          {"File", QStringLiteral("Файл")},
            {"Folder", QStringLiteral("Папка")},        {"Shortcut", QStringLiteral("Ярлык")},
            {"Unknown", QStringLiteral("Неизвестный")},
        };
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        return iconProvider.value(QByteArray(sourceText));
    }
};

} // namespace

bool LoadQtTranslation()
{
    // Installed first, so that Qt's own catalog, asked first, wins should it
    // ever carry these texts.
    QCoreApplication::installTranslator(new MissingQtTexts(QCoreApplication::instance()));
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
