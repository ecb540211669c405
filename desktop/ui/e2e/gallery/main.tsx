import { StrictMode, useRef, useState } from 'react'
import { createRoot } from 'react-dom/client'
import { PencilIcon, PlusIcon, TrashIcon } from 'lucide-react'
import './gallery.css'
import {
  Button,
  Checkbox,
  Collapsible,
  CollapsibleContent,
  CollapsibleTrigger,
  Dialog,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
  ErrorCallout,
  FieldRow,
  InfoCallout,
  Input,
  Label,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Switch,
  Textarea,
  Tooltip,
  TooltipContent,
  TooltipProvider,
  TooltipTrigger,
  raisedSurface,
  useScrollFade,
  useTitlebarInset,
} from '../../src/ui'
import { cn } from '../../src/lib/cn'

// Every control of the kit on one page, for the page scenarios only.

const theme = new URLSearchParams(location.search).get('theme') === 'light' ? 'light' : 'dark'
document.documentElement.classList.toggle('dark', theme === 'dark')

const variants = ['default', 'destructive', 'outline', 'secondary', 'ghost', 'link'] as const

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="flex flex-col gap-3 rounded-lg border bg-card p-4">
      <h2 className="text-sm font-semibold tracking-wide text-muted-foreground uppercase">{title}</h2>
      {children}
    </section>
  )
}

function FadeList() {
  const ref = useRef<HTMLDivElement>(null)
  useScrollFade(ref)
  return (
    <div ref={ref} data-testid="fade-list" className="h-24 overflow-y-auto rounded-md border bg-card-sunken p-2 text-sm">
      {Array.from({ length: 12 }, (_, i) => (
        <div key={i} className="py-1">
          row {i + 1}
        </div>
      ))}
    </div>
  )
}

function Gallery() {
  const [notify, setNotify] = useState(true)
  const bar = useRef<HTMLElement>(null)
  useTitlebarInset(bar)
  return (
    <TooltipProvider>
      <header ref={bar} data-titlebar="" className="sticky top-0 z-[60] flex h-9 items-center border-b bg-card px-3 text-sm">
        <img src="/icon.svg" alt="" className="mr-2 size-5" />
        zorvane
      </header>
      <main className="mx-auto grid max-w-5xl grid-cols-2 gap-4 p-6">
        <Section title="Type">
          <h1 className="text-xl font-semibold tracking-tight" data-testid="sans-sample">
            Geist headline 0123456789
          </h1>
          <p className="text-sm leading-relaxed">
            The quick brown fox jumps over the lazy dog. <span className="font-light">light</span>{' '}
            <span className="font-bold">bold</span>
          </p>
          <code className="font-mono text-sm" data-testid="mono-sample">
            C:\Program Files\zorvane\agent.exe --serve
          </code>
        </Section>

        <Section title="Buttons">
          <div className="flex flex-wrap gap-2">
            {variants.map((v) => (
              <Button key={v} variant={v}>
                {v}
              </Button>
            ))}
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <Button size="sm">
              <PlusIcon /> small
            </Button>
            <Button size="icon" variant="outline" aria-label="edit">
              <PencilIcon />
            </Button>
            <Button size="icon-sm" variant="ghost" aria-label="delete">
              <TrashIcon />
            </Button>
            <Button disabled>disabled</Button>
          </div>
        </Section>

        <Section title="Fields">
          <div className="flex flex-col gap-2">
            <Label htmlFor="name">Name</Label>
            <Input id="name" placeholder="what to call it" />
          </div>
          <Input aria-invalid="true" defaultValue="not valid" aria-label="invalid" />
          <Textarea placeholder="notes" aria-label="notes" />
          <Select defaultValue="daily">
            <SelectTrigger className="w-48" aria-label="repeat">
              <SelectValue placeholder="repeat" />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="daily">Every day</SelectItem>
              <SelectItem value="weekly">Every week</SelectItem>
            </SelectContent>
          </Select>
        </Section>

        <Section title="Toggles">
          <FieldRow id="notify" label="Notify me" hint="A desktop notification when a process stops">
            <Switch id="notify" checked={notify} onCheckedChange={setNotify} />
          </FieldRow>
          <FieldRow id="off" label="Off switch">
            <Switch id="off" />
          </FieldRow>
          <FieldRow id="agree" label="Ticked box">
            <Checkbox id="agree" defaultChecked />
          </FieldRow>
          <FieldRow id="plain" label="Plain box">
            <Checkbox id="plain" />
          </FieldRow>
          <FieldRow id="locked" label="Locked switch">
            <Switch id="locked" disabled />
          </FieldRow>
        </Section>

        <Section title="Callouts">
          <InfoCallout testId="info">
            <p className="text-sm">The service is not running.</p>
          </InfoCallout>
          <ErrorCallout message="could not write config/config.json" id="error" />
          <ErrorCallout message={null} />
        </Section>

        <Section title="Layers">
          <div className="flex flex-wrap gap-2">
            <Dialog>
              <DialogTrigger asChild>
                <Button variant="outline">Open dialog</Button>
              </DialogTrigger>
              <DialogContent>
                <DialogHeader>
                  <DialogTitle>Rename process</DialogTitle>
                  <DialogDescription>The name shows in the list and the tray.</DialogDescription>
                </DialogHeader>
                <Input aria-label="new name" defaultValue="backup" />
                <DialogFooter>
                  <DialogClose asChild>
                    <Button variant="outline">Cancel</Button>
                  </DialogClose>
                  <Button>Save</Button>
                </DialogFooter>
              </DialogContent>
            </Dialog>
            <Dialog>
              <DialogTrigger asChild>
                <Button variant="outline">Schedule a backup</Button>
              </DialogTrigger>
              <DialogContent>
                <DialogHeader>
                  <DialogTitle>Backup schedule</DialogTitle>
                  <DialogDescription>How often the backup runs.</DialogDescription>
                </DialogHeader>
                <Select defaultValue="daily">
                  <SelectTrigger className="w-48" aria-label="how often">
                    <SelectValue />
                  </SelectTrigger>
                  <SelectContent>
                    <SelectItem value="daily">Every day</SelectItem>
                    <SelectItem value="weekly">Every week</SelectItem>
                    <SelectItem value="monthly">Every month</SelectItem>
                  </SelectContent>
                </Select>
                <DropdownMenu>
                  <DropdownMenuTrigger asChild>
                    <Button variant="outline">More</Button>
                  </DropdownMenuTrigger>
                  <DropdownMenuContent>
                    <DropdownMenuItem>Run now</DropdownMenuItem>
                  </DropdownMenuContent>
                </DropdownMenu>
                <DialogFooter>
                  <DialogClose asChild>
                    <Button>Done</Button>
                  </DialogClose>
                </DialogFooter>
              </DialogContent>
            </Dialog>
            <Dialog>
              <DialogTrigger asChild>
                <Button variant="outline">Open tall dialog</Button>
              </DialogTrigger>
              <DialogContent className="max-w-sm">
                <DialogHeader>
                  <DialogTitle>Release notes</DialogTitle>
                  <DialogDescription>Longer than the window is high.</DialogDescription>
                </DialogHeader>
                {Array.from({ length: 30 }, (_, i) => (
                  <p key={i} className="text-sm">
                    note {i + 1}
                  </p>
                ))}
                <DialogFooter>
                  <DialogClose asChild>
                    <Button>Done</Button>
                  </DialogClose>
                </DialogFooter>
              </DialogContent>
            </Dialog>
            <Select>
              <SelectTrigger className="w-48" aria-label="many">
                <SelectValue placeholder="many" />
              </SelectTrigger>
              <SelectContent>
                {Array.from({ length: 40 }, (_, i) => (
                  <SelectItem key={i} value={`v${i}`}>
                    choice {i + 1}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="secondary">Menu</Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent>
                <DropdownMenuItem>
                  <PencilIcon /> Rename
                </DropdownMenuItem>
                <DropdownMenuSeparator />
                <DropdownMenuItem variant="destructive">
                  <TrashIcon /> Delete
                </DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenu>
            <Tooltip>
              <TooltipTrigger asChild>
                <Button variant="ghost">Hover me</Button>
              </TooltipTrigger>
              <TooltipContent>A tooltip</TooltipContent>
            </Tooltip>
          </div>
          <Collapsible>
            <CollapsibleTrigger asChild>
              <Button variant="link">More</Button>
            </CollapsibleTrigger>
            <CollapsibleContent className="pt-2 text-sm text-muted-foreground">Hidden details</CollapsibleContent>
          </Collapsible>
          <div className={cn(raisedSurface, 'rounded-lg p-3 text-sm')}>raised surface</div>
          <FadeList />
        </Section>

        <Section title="Schedule blocks">
          <div className="grid grid-cols-8 gap-1">
            {[1, 2, 3, 4, 5, 6, 7, 8].map((n) => (
              <div
                key={n}
                data-block={n}
                className="flex h-10 items-end rounded-sm p-1 text-xs"
                style={{
                  background: `var(--block-${n})`,
                  color: `var(--block-${n}-foreground)`,
                  borderBottom: `3px solid var(--block-${n}-bar)`,
                }}
              >
                {n}
              </div>
            ))}
          </div>
        </Section>

        <Section title="Status">
          <div className="flex flex-wrap gap-2 text-xs">
            {['danger', 'warning', 'success', 'info'].map((s) => (
              <span
                key={s}
                className="rounded-md border px-2 py-1"
                style={{ background: `var(--${s}-surface)`, color: `var(--${s})`, borderColor: `var(--${s}-border)` }}
              >
                {s}
              </span>
            ))}
          </div>
        </Section>
      </main>
    </TooltipProvider>
  )
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Gallery />
  </StrictMode>,
)
