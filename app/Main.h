#pragma once

#include "GridColumn.h"
#include "Settings.h"
#include "ui_Main.h"

#include <QWidget>

#include <deque>

class AttendanceDataSet;
class DataSource;
class MemData;
class QTimer;
class StaffDataSet;
class TADOConnection;
class TField;

// The station's one window. Its members are the components stored with it; its behaviour is
// the handlers below, which work on those components directly.
class TFMain : public QWidget, public Ui::TFMain
{
    Q_OBJECT
public:
    explicit TFMain(const Settings &settings, QWidget *parent = nullptr);
    ~TFMain() override;

    // Widgets (cxPageControl1, cxGroupBox1, cxGroupBox2, cxTabSheet1..3, cxGrid1, DBG, cxGrid2,
    // DBG2, btnBaglan, Memo1, btnAktar, cxLabel1) come from Main.ui through Ui::TFMain.
    GridLevel *cxGrid1Level1;
    TADOConnection *DB;
    AttendanceDataSet *tGirisCikis;
    DataSource *dsGirisCikis;
    StaffDataSet *tKartlar;
    DataSource *dsKartlar;
    GridLevel *cxGridLevel1;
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
    QTimer *Timer1;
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
    void Timer1Timer(QObject *Sender);
    void CihazBaglan();
    void KartKontrol(QObject *ASender, qint32 CardNumber);
    void CihazKapandi(QObject *Sender);
    void KullaniciAl();

private:
    void createDataComponents();
    void createGridColumns();
    void setupGrids();
    void openDataComponents();
    void bindHandlers();
    void log(const QString &line);

    Settings m_settings;
    // Storage of the grid members above; a deque keeps their addresses.
    std::deque<GridColumn> m_gridColumns;
    std::deque<GridLevel> m_gridLevels;
    // A tick that comes while an earlier poll has not returned (an error box of that poll is
    // open) does not start a second poll.
    bool m_polling = false;
};

// The main window, set when it is created.
extern TFMain *FMain;

// The component owned by owner whose name equals name ignoring case, or nullptr.
QObject *findComponent(const QObject *owner, const QString &name);
