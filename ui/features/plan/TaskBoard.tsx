export function TaskBoard() {
  return (
    <section className="plan-board">
      <h2>Tasks</h2>
      <p>Loading...</p>
    </section>
  );
}
