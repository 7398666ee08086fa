#pragma once

// Qt's own texts in Russian (command-line parser messages and help headings,
// dialog buttons, file dialogs) whatever the system's locale: the interface is
// Russian everywhere. Installs the "qtbase" catalog on the running application,
// and the few file dialog texts it lacks; false when the catalog is not
// installed (the texts stay English).
bool LoadQtTranslation();
