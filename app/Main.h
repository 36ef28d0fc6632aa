// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GridColumn.h"
#include "Settings.h"
#include "Station.h"
#include "StationLog.h"
#include "ui_Main.h"

#include <QWidget>

#include <deque>
#include <memory>

class AttendanceDataSet;
class DataSource;
class ListsOpening;
class MemData;
class PendingRows;
class QTimer;
class StaffDataSet;
class TADOConnection;
class TField;

// The station's one window. Its members are the components stored with it. The handlers below
// are the user's actions, handed to the station, and the station's reports, shown; the device's
// events and the poll's rhythm are the station's own.
class TFMain : public QWidget, public Ui::TFMain
{
    Q_OBJECT
public:
    explicit TFMain(const Settings &settings, QWidget *parent = nullptr);
    ~TFMain() override;

    // Widgets (cxPageControl1, cxGroupBox1, cxGroupBox2, cxTabSheet1..3, cxGrid1, DBG, cxGrid2,
    // DBG2, btnBaglan, Memo1, btnAktar, cxLabel1) and DBG's context menu action actDisaAktar
    // come from Main.ui through Ui::TFMain.
    TADOConnection *DB;
    AttendanceDataSet *tGirisCikis;
    DataSource *dsGirisCikis;
    // The personnel system's staff list (PDKSNO, SICILID, ADSOYAD); the card list is pKartlar.
    StaffDataSet *tKartlar;
    DataSource *dsKartlar;
    TField *tGirisCikisSICILID;
    TField *tGirisCikisTARIH;
    TField *tGirisCikisSAAT;
    GridColumn *DBGSICILID;
    GridColumn *DBGTARIH;
    GridColumn *DBGSAAT;
    TField *tKartlarPDKSNO;
    TField *tKartlarSICILID;
    TField *tKartlarADSOYAD;
    TField *tGirisCikisPERSONEL;
    GridColumn *DBGPERSONEL;
    // The station's poll timer: it runs while the device is linked.
    QTimer *Timer1 = nullptr;
    // The device's card list (Isim, KartNo) read from the device; the staff list is tKartlar.
    MemData *pKartlar;
    TField *pKartlarIsim;
    TField *pKartlarKartNo;
    TField *tGirisCikisTIP;
    TField *tGirisCikisACIKLAMA;
    TField *tGirisCikisPSGIRISID;
    TField *tGirisCikisPDKSNO;
    TField *tGirisCikisMAKINENO;
    TField *tGirisCikisSEKLI;
    GridColumn *DBGTIP;
    GridColumn *DBGACIKLAMA;
    GridColumn *DBGPSGIRISID;
    GridColumn *DBGPDKSNO;
    GridColumn *DBGMAKINENO;
    GridColumn *DBGSEKLI;
    GridColumn *DBG2RecId;
    GridColumn *DBG2Isim;
    GridColumn *DBG2KartNo;

    void btnBaglanClick(QObject *Sender);
    void btnAktarClick(QObject *Sender);
    void actDisaAktarExecute(QObject *Sender);
    // A poll now (Timer1 polls by itself while the device is linked).
    void Timer1Timer(QObject *Sender);
    void CihazBaglan();
    // The station's reports of a card read kept and of the link lost, shown.
    void KartKontrol(const QList<JournalEntry> &entries);
    void CihazKapandi(QObject *Sender);
    // Only the intake bench calls it: the station reads the users itself (Station::readUsers).
    void KullaniciAl();

    // Whether the start's opening of the database lists is over and every record is in.
    bool openingDone() const;
    // What the window does between the device and the database.
    Station &station() { return *m_station; }
    // For an end that runs no event loop again and destroys no widget (the display is gone):
    // stops the station and the records' read and waits for their threads; the journal closes.
    void stopForExit();

signals:
    // The records list has all its rows (also when it stays closed: never).
    void recordsLoaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void createDataComponents();
    void createGridColumns();
    void setupGrids();
    void createStation();
    void bindHandlers();
    void bindStationReports();
    void openDataComponents();

    void keepOnScreen();
    void onLinkChanged(bool linked);
    void showLinkState();
    QWidget *currentPageView() const;
    void showPendingCount(int count);
    void showUserProgress(const QString &progress);
    void showTransferProgress(int percent);
    void showLoadProgress(int percent);

    // A line of the log tab, also written to the station's log in category.
    void log(const QString &line, const QLoggingCategory &category = StationLog::station());
    void appendLog(const QString &lines);

    Settings m_settings;
    // Storage of the grid members above; a deque keeps their addresses.
    std::deque<GridColumn> m_gridColumns;
    std::unique_ptr<Station> m_station;
    QString m_pendingCaption;
    QString m_transferCaption;
    QString m_loadCaption;
    // Counts down the strip's "yeniden denenecek" while an automatic attempt is due.
    QTimer *m_linkStateTimer = nullptr;
    // The records list's pending rows, in step with the journal.
    PendingRows *m_pendingRows = nullptr;
    // The opening of tKartlar and tGirisCikis, at the start and after an outage.
    ListsOpening *m_listsOpening = nullptr;
};

// The main window, set when it is created.
extern TFMain *FMain;

// The component owned by owner whose name equals name ignoring case, or nullptr.
QObject *findComponent(const QObject *owner, const QString &name);
