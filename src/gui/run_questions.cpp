/*
 * Links run control to the window: its questions become dialogs, and the path box is copied into
 * the model before a start and refreshed after it.
 */
#include "gui/run_questions.h"

#include "gui/dialogs.h"
#include "gui/exit_confirm_window.h"
#include "gui/gbk_qt.h"

#include <QLineEdit>
#include <QPointer>

namespace quillop::gui {

void installRunQuestions(shell::RunControl& control, QWidget* parent) {
    // The port may outlive the window; the pointer then turns null and the question is asked
    // without a parent.
    QPointer<QWidget> owner(parent);
    control.setQuestionPort([owner](const shell::RunQuestion& question) {
        return Dialogs::question(owner.data(), toQt(question.title), toQt(question.text), question.yesIsDefault);
    });
}

bool confirmExit(QWidget* parent, const shell::RunControl& control) {
    // Outside a run there is no question, and the dialog gets an empty text.
    const std::optional<shell::RunQuestion> duringRun = control.exitQuestion();
    ExitConfirmWindow confirm(parent, duringRun ? toQt(duringRun->text) : QString());
    return Dialogs::exec(confirm) == QDialog::Accepted;
}

void startRunFromBox(app::Application& app, QLineEdit* savePathBox) {
    app.shared().output.savePath = fromQt(savePathBox->text());
    app.runControl().start();
    savePathBox->setText(toQt(app.shared().output.savePath));
}

} // namespace quillop::gui
