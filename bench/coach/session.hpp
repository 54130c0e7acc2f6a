#pragma once
// A conversation on a board held in memory, kept the way the server keeps one
// (server/services/plan_changes and conversation_state): each turn's actions
// are applied in order, the records a turn created or touched become "it",
// the reply's question is pending for the next message, and undo reverts the
// last turn that changed anything. The server's own code needs a store; this
// copy lets a case set up earlier messages without a database, so it must
// follow those files when they change.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/coach/coach.hpp"

namespace perlune::bench {

// The board and the moment every case starts from (WRITING.md).
coach::Board standard_board();
coach::Now standard_now();

class Session {
 public:
  Session(coach::Board board, coach::Now now);

  // One message through the rule coach, its actions applied to the board.
  coach::Reply turn(std::string_view message);

  // What the server hands the coach with the next message.
  coach::Context context() const;

  const coach::Board& board() const { return board_; }

  // One change a turn made, with what taking it back needs.
  struct Change {
    enum class Kind { CreatedTask, CreatedGoal, TaskField, GoalField, AddedComment, TaskToGoal };
    Change() = default;
    Change(Kind kind_, std::string id_, std::string title_, std::string field_ = {},
           std::optional<std::string> before_ = std::nullopt)
        : kind(kind_),
          id(std::move(id_)),
          title(std::move(title_)),
          field(std::move(field_)),
          before(std::move(before_)) {}

    Kind kind = Kind::CreatedTask;
    std::string id;
    std::string title;  // just after the change, for the undo line
    std::string field;
    std::optional<std::string> before;
    std::optional<std::string> before_title;  // goal_id: the earlier goal's title
    std::optional<coach::TaskView> task;      // TaskToGoal: the task as it was
    std::size_t position = 0;                 // TaskToGoal: where the task stood
  };

 private:
  coach::Board board_;
  coach::Now now_;
  coach::Context context_;  // undo_summary is written from undo_ when asked for
  std::vector<Change> undo_;
  int next_task_ = 12;
  int next_goal_ = 4;
};

}  // namespace perlune::bench
