export function App() {
  return (
    <main className="start">
      <h1>Corvanta</h1>
    </main>
  );
}
