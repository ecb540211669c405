import { useRef } from 'react'
import { Button, Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogTitle, focusDialogOnOpen } from '@/ui'
import type { PlatformTexts } from '../model/platformTexts'
import type { PathField, PathProblem, PathProblemKind } from './paths'

export type ShownProblem = PathProblem & { field: PathField }

interface ProblemTexts {
  title: (thing: string) => string
  detail: (thing: string) => string
  start: string | null
}

export const PROBLEM_TEXTS: Record<PathProblemKind, ProblemTexts> = {
  missing: {
    title: (thing) => `can't find this ${thing}`,
    detail: () => 'the process may not start until it exists.',
    start: 'browse starts in the nearest folder that exists:',
  },
  folder: {
    title: () => 'this is a folder, not a file',
    detail: () => "the process won't start until this names a file.",
    start: 'browse starts inside it:',
  },
  file: {
    title: () => 'this is a file, not a folder',
    detail: () => "the process won't start until this names a folder.",
    start: 'browse starts in its folder:',
  },
  network: {
    title: () => "zorvane can't launch from a network path",
    detail: () =>
      "zorvane refuses network paths, so the process won't start. copy it to this machine and point zorvane there.",
    start: null,
  },
  refused: {
    title: () => "zorvane can't launch from this path",
    detail: () => "zorvane refuses a path that starts with two slashes, so the process won't start.",
    start: null,
  },
  link: {
    title: () => "zorvane can't launch through a symbolic link",
    detail: (thing) => `zorvane refuses symbolic links, so the process won't start. point this at the real ${thing}.`,
    start: 'browse starts in its folder:',
  },
}

export function fieldName(field: PathField, texts: PlatformTexts): string {
  return field === 'exe_path' ? texts.label : field === 'file_path' ? 'path / args' : 'cwd'
}

export interface MissingPathDialogProps {
  missing: ShownProblem | null
  processName: string
  texts: PlatformTexts
  onClose: () => void
  onBrowse: (problem: ShownProblem) => void
}

export function MissingPathDialog({ missing, processName, texts, onClose, onBrowse }: MissingPathDialogProps) {
  // While the dialog closes it keeps showing what it showed.
  const last = useRef<{ problem: ShownProblem; name: string } | null>(null)
  if (missing) last.current = { problem: missing, name: processName }
  const shown = last.current
  return (
    <Dialog open={missing !== null} onOpenChange={(open) => !open && onClose()}>
      {shown && (
        <DialogContent
          data-testid="missing-path"
          showCloseButton={false}
          className="max-w-[min(28rem,calc(100%-2rem))]"
          onOpenAutoFocus={focusDialogOnOpen}
        >
          <MissingPathBody shown={shown.problem} name={shown.name} texts={texts} />
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              ok
            </Button>
            <Button onClick={() => missing && onBrowse(missing)}>browse</Button>
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  )
}

function MissingPathBody({ shown, name, texts }: { shown: ShownProblem; name: string; texts: PlatformTexts }) {
  const thing = shown.field === 'cwd' ? 'folder' : 'file'
  const t = PROBLEM_TEXTS[shown.problem]
  return (
    <>
      <DialogTitle>{t.title(thing)}</DialogTitle>
      <DialogDescription>{`your entry stays as you typed it, but ${t.detail(thing)}`}</DialogDescription>
      <DialogBody>
        <p data-testid="missing-path-process" className="text-sm">
          <span className="font-medium">{name.trim() === '' ? 'this process' : name}</span>
          {` · ${fieldName(shown.field, texts)}`}
        </p>
        <p data-testid="missing-path-value" className="font-mono text-xs break-all">
          {shown.path}
        </p>
        {t.start !== null && shown.folder !== null && (
          <p data-testid="missing-path-folder" className="text-sm text-muted-foreground">
            {t.start} <span className="font-mono text-xs break-all text-foreground">{shown.folder}</span>
          </p>
        )}
      </DialogBody>
    </>
  )
}
