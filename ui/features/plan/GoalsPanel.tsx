export interface GoalsPanelProps {
  focusedGoalId: string | null;
  onFocusGoal: (goalId: string | null) => void;
}

export function GoalsPanel(_props: GoalsPanelProps) {
  return <div data-tour="goals" />;
}
