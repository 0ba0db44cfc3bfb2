/*
 * Shows a meter's rows through a chain set up once in the constructor: the model reads the meter,
 * a proxy sorts, and the table view displays. The meter's signals reach both the model, which
 * resets, and the view's viewport, which repaints. The destructor takes the chain down from the
 * view's end.
 */
#include "gui/PipeDebugWindow.h"

#include "gui/PipeMeterModel.h"
#include "state/PropertyPipeMeter.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QSpacerItem>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

PipeDebugWindow::PipeDebugWindow(PropertyPipeMeter* meter, QWidget* parent, StateMap* map)
    : QWidget(parent), m_map(map), m_meter(meter)
{
    // qFatal ends the process, so the code below uses the meter unchecked.
    if (!m_meter)
        qFatal("PipeDebugWindow::Dependency injection FAIL");

    setObjectName(QStringLiteral("PipeDebugWindow"));
    resize(531, 653);
    setWindowTitle(tr("Form"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    // Fixed height for the button row leaves the window's spare height to the table.
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* buttons = new QHBoxLayout(frame);
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    m_record = new QToolButton(frame);
    m_record->setObjectName(QStringLiteral("record"));
    m_record->setText(tr("Record"));
    buttons->addWidget(m_record);
    buttons->addItem(new QSpacerItem(920, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(frame);
    auto* table = new QFrame(this);
    table->setObjectName(QStringLiteral("table"));
    table->setFrameShape(QFrame::StyledPanel);
    table->setFrameShadow(QFrame::Raised);
    auto* tableLayout = new QHBoxLayout(table);
    tableLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_tableView = new QTableView(table);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    tableLayout->addWidget(m_tableView);
    layout->addWidget(table);

    m_model = new PipeMeterModel(m_meter, this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_tableView->setModel(m_proxy);
    // The cells are painted on the viewport, so updating the view itself would not redraw them.
    connect(m_meter, &PropertyPipeMeter::numEntriesChanged, m_tableView->viewport(), qOverload<>(&QWidget::update));
    connect(m_meter, &PropertyPipeMeter::dataUpdated, m_tableView->viewport(), qOverload<>(&QWidget::update));

    QHeaderView* header = m_tableView->horizontalHeader();
    header->setStretchLastSection(true);
    // Sections exist only once the model is set, so the widths come after setModel.
    header->resizeSection(0, 300);
    header->resizeSection(1, 50);
    header->setSortIndicatorShown(true);
    // Enabling sorting also sorts at once by the header's current indicator; the proxy reorders,
    // the model keeps the meter's order.
    m_tableView->setSortingEnabled(true);
}

PipeDebugWindow::~PipeDebugWindow()
{
    // Each user goes before what it reads from. Deleting a child also detaches it from its parent,
    // so QWidget's destructor does not free it again.
    delete m_tableView;
    m_tableView = nullptr;
    delete m_proxy;
    delete m_model;
}
