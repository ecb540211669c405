import { FilmIcon, Loader2Icon, PaperclipIcon, XIcon } from 'lucide-react'
import { useEffect, useRef, useState, type ClipboardEvent } from 'react'
import {
  Button,
  Checkbox,
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  FailureCallout,
  focusDialogOnOpen,
  InfoCallout,
  Label,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Textarea,
} from '@/ui'
import type { HostBridge } from '../host/bridge'
import { errorText } from '../host/transport'
import { toastSuccess, toastWarning } from '../app/toasts'
import { runAgentMode } from '../stores/agentRuns'
import {
  CATEGORIES,
  cutDescription,
  DESCRIPTION_MAX,
  fileNameOf,
  isVideoPath,
  megabytes,
  resultToast,
  SCREENSHOT_EXTENSIONS,
  VIDEO_EXTENSIONS,
  type Category,
  type ReportResult,
} from './reportTexts'
import { pasteCandidates } from './pastedImages'
import { isVideo, stageAttachments, type AttachmentCandidate, type Staged } from './stageAttachments'

export interface FeedbackPayload {
  category: Category
  description: string
  attachLogs: boolean
  screenshots: string[]
  videos: string[]
}

export interface ReportIssueDialogProps {
  open: boolean
  bridge: HostBridge
  onClose: () => void
}

export function ReportIssueDialog({ open, bridge, onClose }: ReportIssueDialogProps) {
  const [category, setCategory] = useState<Category>('bug')
  const [description, setDescription] = useState('')
  const [attachLogs, setAttachLogs] = useState(false)
  const [sending, setSending] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [status, setStatus] = useState('')
  const [attachments, setAttachments] = useState<Staged[]>([])
  const [staging, setStaging] = useState(false)
  const [notices, setNotices] = useState<string[]>([])
  const generation = useRef(0)
  const errorAt = useRef<HTMLDivElement>(null)
  // The list as the last batch step left it; a batch reads it between awaits.
  const staged = useRef<Staged[]>([])
  const setStaged = (next: Staged[]) => {
    staged.current = next
    setAttachments(next)
  }

  useEffect(() => {
    if (!open) return
    setCategory('bug')
    setDescription('')
    setAttachLogs(false)
    setSending(false)
    setError(null)
    setStatus('')
    setStaged([])
    setStaging(false)
    setNotices([])
  }, [open])

  // A failed send is reported at the end of the body, which may be scrolled away from it.
  useEffect(() => {
    if (error !== null) errorAt.current?.scrollIntoView?.({ block: 'nearest' })
  }, [error])

  const busy = sending || staging
  const discard = (ids: string[]) => {
    if (ids.length > 0) bridge.discardIssueScreenshots(ids)
  }

  const requestClose = () => {
    if (sending) return
    generation.current += 1
    discard(staged.current.map((s) => s.id))
    setStaged([])
    onClose()
  }

  const stageBatch = async (candidates: AttachmentCandidate[]) => {
    if (candidates.length === 0) return
    const gen = generation.current
    const current = () => gen === generation.current
    setStaging(true)
    setNotices([])
    const found = await stageAttachments(candidates, {
      staged: () => staged.current,
      append: (item) => setStaged([...staged.current, item]),
      discard,
      current,
    })
    if (!current()) return
    setNotices(found)
    setStaging(false)
  }

  const pick = async () => {
    let chosen: string | string[] | null
    try {
      chosen = await bridge.dialog.open({
        multiple: true,
        filters: [{ name: 'screenshots and videos', extensions: [...SCREENSHOT_EXTENSIONS, ...VIDEO_EXTENSIONS] }],
      })
    } catch (e) {
      setNotices([errorText(e)])
      return
    }
    const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen]
    await stageBatch(
      paths.map((path) => {
        const video = isVideoPath(path)
        return {
          label: fileNameOf(path),
          video,
          stage: (room: number) => (video ? bridge.stageIssueVideo(path, room) : bridge.stageIssueScreenshot({ path })),
        }
      }),
    )
  }

  const onPaste = (event: ClipboardEvent) => {
    const candidates = pasteCandidates(event.clipboardData, bridge)
    if (candidates === null) return
    event.preventDefault()
    if (!busy) void stageBatch(candidates)
  }

  const remove = (item: Staged) => {
    setStaged(staged.current.filter((s) => s.id !== item.id))
    discard([item.id])
  }

  const submit = async () => {
    const text = description.trim()
    if (text === '') {
      setError('please describe the issue before submitting.')
      return
    }
    const list = staged.current
    const payload: FeedbackPayload = {
      category,
      description: text,
      attachLogs,
      screenshots: list.filter((s) => !isVideo(s)).map((s) => s.id),
      videos: list.filter(isVideo).map((s) => s.id),
    }
    setSending(true)
    setError(null)
    try {
      const outcome = await runAgentMode('report-issue', {
        bridge,
        payload,
        onEvent: (line) => line.event === 'status' && setStatus(line.value),
      })
      const done = (outcome.terminal?.event === 'done' ? outcome.terminal.value : {}) as ReportResult
      setStaged([])
      const toast = resultToast(done ?? {}, payload.screenshots.length, payload.videos.length)
      ;(toast.kind === 'success' ? toastSuccess : toastWarning)(toast.title, { description: toast.description })
      generation.current += 1
      onClose()
    } catch (e) {
      setError(errorText(e))
    } finally {
      setSending(false)
      setStatus('')
    }
  }

  const used = attachments.reduce((sum, s) => sum + s.size, 0)
  let shot = 0
  return (
    <Dialog open={open} onOpenChange={(o) => !o && requestClose()}>
      <DialogContent
        data-testid="report-issue-dialog"
        className="max-w-[min(28rem,calc(100%-2rem))]"
        onOpenAutoFocus={focusDialogOnOpen}
        onPaste={onPaste}
      >
        <DialogHeader>
          <DialogTitle>submit issue</DialogTitle>
          <DialogDescription>help us improve zorvane. system info and the last lines of the service log always go with it.</DialogDescription>
        </DialogHeader>
        <DialogBody>
          <div className="flex flex-col gap-2">
            <Label htmlFor="feedback-category">category</Label>
            <Select value={category} onValueChange={(v) => setCategory(v as Category)} disabled={sending}>
              <SelectTrigger id="feedback-category" data-testid="report-category" className="w-full">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {CATEGORIES.map((c) => (
                  <SelectItem key={c.value} value={c.value}>
                    {c.label}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
          <div className="flex flex-col gap-2">
            <Label htmlFor="feedback-description">description</Label>
            <Textarea
              id="feedback-description"
              data-testid="report-description"
              rows={6}
              placeholder="what happened, and what did you expect instead?"
              value={description}
              disabled={sending}
              onChange={(e) => setDescription(cutDescription(e.target.value))}
            />
            <p data-testid="report-remaining" className="text-right text-xs text-muted-foreground">
              {DESCRIPTION_MAX - description.length} characters left
            </p>
          </div>
          <div data-testid="report-attachments" className="flex flex-col gap-2">
            <p className="text-sm font-medium">attachments</p>
            {attachments.length > 0 && (
              <div className="flex flex-wrap gap-2">
                {attachments.map((item) => {
                  const video = isVideo(item)
                  if (!video) shot += 1
                  return (
                    <div key={item.id} className="relative size-16 overflow-visible">
                      {video ? (
                        <div
                          data-testid="report-video"
                          title={item.name}
                          className="flex size-16 flex-col items-center justify-center gap-1 rounded-md border border-border bg-secondary text-[10px] text-muted-foreground"
                        >
                          <FilmIcon aria-hidden="true" className="size-5" />
                          {megabytes(item.size)} MB
                        </div>
                      ) : (
                        <img
                          data-testid="report-screenshot"
                          src={item.preview}
                          alt={`screenshot ${shot}`}
                          className="size-16 rounded-md border border-border object-cover"
                        />
                      )}
                      <button
                        type="button"
                        aria-label={video ? `remove ${item.name}` : 'remove screenshot'}
                        disabled={busy}
                        onClick={() => remove(item)}
                        className="absolute -top-1.5 -right-1.5 flex size-5 items-center justify-center rounded-full border border-border bg-raised shadow-xs hover:bg-secondary disabled:opacity-50"
                      >
                        <XIcon aria-hidden="true" className="size-3" />
                      </button>
                    </div>
                  )
                })}
              </div>
            )}
            <div className="flex flex-wrap items-center gap-3">
              <Button data-testid="report-add-attachment" variant="outline" size="sm" disabled={busy} onClick={() => void pick()}>
                {staging ? (
                  <Loader2Icon data-testid="report-attachment-spinner" aria-hidden="true" className="animate-spin" />
                ) : (
                  <PaperclipIcon aria-hidden="true" />
                )}
                add screenshots or video
              </Button>
              <span data-testid="report-attachment-limit" className="text-xs text-muted-foreground">
                {attachments.length > 0 ? `${megabytes(used)} of 100 MB used` : 'up to 100 MB, or paste an image'}
              </span>
            </div>
            {notices.length > 0 && (
              <InfoCallout testId="report-attachment-notice">
                <div className="flex flex-col gap-1 text-xs">
                  {notices.map((n) => (
                    <p key={n} className="break-words">
                      {n}
                    </p>
                  ))}
                </div>
              </InfoCallout>
            )}
          </div>
          <div className="flex items-start gap-2">
            <Checkbox
              id="feedback-attach-logs"
              data-testid="report-attach-logs"
              aria-describedby="feedback-attach-logs-help"
              checked={attachLogs}
              disabled={sending}
              onCheckedChange={(v) => setAttachLogs(v === true)}
            />
            <div className="flex flex-col gap-1">
              <Label htmlFor="feedback-attach-logs">attach logs</Label>
              <p id="feedback-attach-logs-help" className="text-xs text-muted-foreground">
                includes this machine's zorvane logs, zorvane kivra's log, crash reports where the system keeps them, and a file
                list. they can contain hostnames, user names, file paths and process names. kept 30 days. zorvane support reads
                them and may use Anthropic's Claude to help diagnose the issue.
              </p>
            </div>
          </div>
          {error !== null && (
            <div ref={errorAt}>
              <FailureCallout testId="report-error" title="could not send the report" detail={error} />
            </div>
          )}
        </DialogBody>
        <DialogFooter className="items-center">
          {sending && (
            <p data-testid="report-status" aria-live="polite" className="mr-auto truncate text-xs text-muted-foreground">
              {status}
            </p>
          )}
          <Button data-testid="report-cancel" variant="outline" disabled={sending} onClick={requestClose}>
            cancel
          </Button>
          <Button data-testid="report-submit" disabled={busy || description.trim() === ''} onClick={() => void submit()}>
            {sending ? (
              <>
                <Loader2Icon data-testid="report-spinner" aria-hidden="true" className="animate-spin" />
                sending…
              </>
            ) : (
              'submit'
            )}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}
