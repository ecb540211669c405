import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './theme/index.css'

function AppRoot() {
  return <div data-slot="app-root" className="min-h-screen bg-background text-foreground" />
}

const root = document.getElementById('root')
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  )
}
