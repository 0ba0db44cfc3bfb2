#pragma once
// A debugging window listing, per property path, the traffic a
// PropertyPipeMeter counted on a state map, in a table sorted by any column.
//
//   auto* window = new PipeDebugWindow(meteredMap->meter(), nullptr, meteredMap);
//   window->show();
//
// Holds the state map for its lifetime; the meter is not owned and must
// outlive the window. Main thread only.

#include "state/StateMap.h"

#include <QWidget>

class PipeMeterModel;
class PropertyPipeMeter;
class QSortFilterProxyModel;
class QTableView;
class QToolButton;

class PipeDebugWindow : public QWidget
{
    Q_OBJECT

public:
    // A missing meter is a programming error and stops the program.
    PipeDebugWindow(PropertyPipeMeter* meter, QWidget* parent, StateMap* map);
    ~PipeDebugWindow() override;

    QTableView* tableView() const { return m_tableView; }
    PipeMeterModel* model() const { return m_model; }
    QSortFilterProxyModel* proxy() const { return m_proxy; }

private:
    vyr::ref_ptr<StateMap> m_map;
    PropertyPipeMeter* m_meter;
    PipeMeterModel* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    QTableView* m_tableView = nullptr;
    QToolButton* m_record = nullptr;
};
