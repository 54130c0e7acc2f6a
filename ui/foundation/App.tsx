export function App() {
  return (
    <main className="placeholder">
      <h1>Perlune</h1>
      <p>Your work coach is starting up.</p>
    </main>
  );
}
