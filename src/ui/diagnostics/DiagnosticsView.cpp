/*
 * Builds a fixed frame of header, load, sections and log once, then refills its slots whenever the
 * state publishes a change. Two rebuilders split the work: rows, run flag and load lead to
 * showChecks, log entries to showLog. Both methods throw away the old widgets and make new ones
 * from the current state, so nothing is updated row by row. Tasks started by the buttons belong to
 * the state and outlive the page, whereas the first visit's run is held by the page.
 */
#include "ui/diagnostics/DiagnosticsView.h"

#include <map>

#include "platform/DesktopLaunch.h"
#include "ui/diagnostics/CheckRow.h"
#include "ui/diagnostics/DiagnosticsStyle.h"
#include "ui/diagnostics/DiagnosticsText.h"
#include "ui/diagnostics/LoadStrip.h"
#include "ui/diagnostics/LogList.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/Panel.h"

namespace ui::diagnostics {

namespace {

using Kind = kit::AppButton::Kind;

// The page's own run, for a first visit: only when nothing was checked yet and no run is under
// way.
async::Task<void> firstVisit(app::AppState& state) {
  // Results of an earlier visit are shown as they are, and a run already under way will publish
  // its own rows.
  if (!state.checks().rows->empty() || state.checks().checking.get()) co_return;
  co_await state.checks().run();
}

// Shows the log file in the file manager; the state owns the task, so leaving the page does
// not cut it short.
async::Task<void> revealLogFile(core::Log& log) {
  // A value here is the error text; an empty result means success. The log is held by reference
  // across the wait, so it must outlive the task.
  if (auto error = co_await platform::showInFileManager(log.fileURL())) {
    log.warn("Protokolldatei konnte nicht angezeigt werden: " + *error);
  }
}

// The label names what a click will do, not what is shown now: with every entry listed it offers
// the shorter list.
const char* toggleLabel(bool showAll) {
  return showAll ? "Warnungen und Fehler anzeigen" : "Alle Einträge anzeigen";
}

}  // namespace

DiagnosticsView::DiagnosticsView(app::AppState& state)
    : state_(state),
      title_("System prüfen",
             diagnosticsSummary(state.checks().rows.get(), state.checks().checking.get())),
      reveal_("Protokolldatei im Dateimanager anzeigen", Kind::secondary),
      run_("Erneut prüfen", Kind::lime),
      logTitle_("Ereignisprotokoll"),
      logToggle_(toggleLabel(false), Kind::quiet, true),
      checksRebuild_([this] { showChecks(); }),
      logRebuild_([this] { showLog(); }) {
  installDiagnosticsStyle();
  // A scrollbar that is always there keeps the column's width the same when rows or log entries
  // make the page longer.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);

  column_.set_border_width(24);
  column_.set_valign(Gtk::ALIGN_START);
  add(column_);

  header_.set_valign(Gtk::ALIGN_START);
  title_.set_valign(Gtk::ALIGN_START);
  header_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  reveal_.set_valign(Gtk::ALIGN_START);
  run_.set_valign(Gtk::ALIGN_START);
  header_.pack_start(reveal_, Gtk::PACK_SHRINK);
  header_.pack_start(run_, Gtk::PACK_SHRINK);
  column_.pack_start(header_, Gtk::PACK_SHRINK);
  column_.pack_start(loadSlot_, Gtk::PACK_SHRINK);
  column_.pack_start(sections_, Gtk::PACK_SHRINK);

  logHead_.pack_start(logTitle_, Gtk::PACK_EXPAND_WIDGET);
  logToggle_.set_valign(Gtk::ALIGN_CENTER);
  logHead_.pack_start(logToggle_, Gtk::PACK_SHRINK);
  logSection_.pack_start(logHead_, Gtk::PACK_SHRINK);
  logSection_.pack_start(logSlot_, Gtk::PACK_SHRINK);
  column_.pack_start(logSection_, Gtk::PACK_SHRINK);

  reveal_.signal_clicked().connect([this] { state_.own(revealLogFile(state_.log())); });
  // Tested here as well as through the button's sensitivity, which changes only when showChecks
  // runs.
  run_.signal_clicked().connect([this] {
    // Not tied to the page: the run ends even when the page is left.
    if (!state_.checks().checking.get()) state_.own(state_.checks().run());
  });
  logToggle_.signal_clicked().connect([this] {
    showAll_ = !showAll_;
    logToggle_.set_label(toggleLabel(showAll_));
    // showAll_ is not a published field, so no rebuilder notices the change and the list must be
    // refilled by hand.
    showLog();
  });

  checksRebuild_.follow(state.checks().rows);
  checksRebuild_.follow(state.checks().checking);
  // The load shares the rebuilder of the rows, so a new sample also remakes the sections.
  checksRebuild_.follow(state.displays().load);
  logRebuild_.follow(state.logEntries);
  showChecks();
  showLog();
  show_all();

  // Started last, when the slots are filled and the rebuilders follow the state, so that whatever
  // the run publishes reaches a complete page.
  firstVisit_ = async::spawn(firstVisit(state_));
}

void DiagnosticsView::showChecks() {
  const auto& checks = state_.checks().rows.get();
  const bool checking = state_.checks().checking.get();
  if (auto* subtitle = title_.subtitleLabel()) {
    subtitle->set_text(diagnosticsSummary(checks, checking));
  }
  run_.set_label(checking ? "Prüfung läuft …" : "Erneut prüfen");
  run_.set_sensitive(!checking);

  // get_children returns a separate vector, so removing children does not disturb the loop.
  for (auto* child : loadSlot_.get_children()) loadSlot_.remove(*child);
  // The old strip has just been removed; without this the pointer would dangle when there is no
  // load.
  loadStrip_ = nullptr;
  if (const auto& load = state_.displays().load.get()) {
    loadStrip_ = Gtk::make_managed<LoadStrip>(*load);
    loadSlot_.pack_start(*loadStrip_, Gtk::PACK_SHRINK);
  }

  for (auto* child : sections_.get_children()) sections_.remove(*child);
  // Section order comes from kGroups, while rows keep their order within a group. A check whose
  // group is not in kGroups gets no row.
  for (auto group : ::diagnostics::kGroups) {
    std::vector<const Check*> rows;
    for (const auto& c : checks) {
      if (c.group == group) rows.push_back(&c);
    }
    if (rows.empty()) continue;
    auto* section = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    section->pack_start(*Gtk::make_managed<kit::SectionHead>(std::string(group)), Gtk::PACK_SHRINK);
    auto* card = Gtk::make_managed<kit::Panel>(0, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      card->pack_start(*Gtk::make_managed<CheckRow>(state_, *rows[i]), Gtk::PACK_SHRINK);
      // Lines go between rows only: three rows get two lines.
      if (i + 1 < rows.size())
        card->pack_start(*Gtk::make_managed<kit::Hairline>(), Gtk::PACK_SHRINK);
    }
    section->pack_start(*card, Gtk::PACK_SHRINK);
    sections_.pack_start(*section, Gtk::PACK_SHRINK);
  }
  // Widgets start hidden in GTK 3, so those just made need this to appear.
  show_all();
}

void DiagnosticsView::showLog() {
  for (auto* child : logSlot_.get_children()) logSlot_.remove(*child);
  logList_ = Gtk::make_managed<LogList>(shownLogEntries(state_.logEntries.get(), showAll_));
  logSlot_.pack_start(*logList_, Gtk::PACK_SHRINK);
  logSlot_.show_all();
}

}  // namespace ui::diagnostics
