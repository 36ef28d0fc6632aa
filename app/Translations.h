// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;

// Loads Qt's own translations for the user's locale (qtbase_tr.qm under a Turkish locale, from
// Qt's translations folder), so the standard dialogs and buttons speak the user's language.
// Without them (package qt6-translations-l10n missing) Qt's texts stay English.
void installTranslations(QApplication &application);
