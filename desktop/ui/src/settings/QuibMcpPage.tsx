import { CheckIcon, CopyIcon } from 'lucide-react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useCopiedFlag } from '@/lib/clipboard'
import { Button, Checkbox, Label, Switch } from '@/ui'
import type { HostBridge } from '../host/bridge'
import type { AiToolEntry, FleetState } from '../host/types'
import { toastFailure } from '../app/toasts'
import { GUIDE_URL, machinesText, mcpCommandText, QUIB_REFRESH_MS, tierText } from './quib'

export interface QuibMcpPageProps {
  bridge: HostBridge
  paired: boolean
  siteName: string | null
  pending: boolean
  command: [string, string]
  /** Grows with each confirmed turn-off, so the page asks again at once. */
  turnedOff: number
  onTurnOn: () => void
  onTurnOff: () => void
}

export function openLink(bridge: HostBridge, url: string, what: string): void {
  bridge.openExternalUrl(url).catch((e) => toastFailure(`could not open ${what}`, e))
}

/** The integration's switch, its state with the site, the tools it is in and the command for the others. */
export function QuibMcpPage({ bridge, paired, siteName, pending, command, turnedOff, onTurnOn, onTurnOff }: QuibMcpPageProps) {
  const [fleet, setFleet] = useState<FleetState | null>(null)
  const [tools, setTools] = useState<AiToolEntry[] | null>(null)
  const { copied, copy } = useCopiedFlag()
  const live = useRef(true)

  const loadTools = useCallback(() => {
    bridge.quibTools().then(
      (t) => live.current && Array.isArray(t) && setTools(t),
      () => {},
    )
  }, [bridge])
  const load = useCallback(() => {
    bridge.fleetState().then(
      (f) => live.current && f !== null && typeof f === 'object' && setFleet(f),
      () => {},
    )
    loadTools()
  }, [bridge, loadTools])

  useEffect(() => {
    live.current = true
    load()
    const timer = setInterval(load, QUIB_REFRESH_MS)
    window.addEventListener('focus', load)
    const sub = bridge.onToolsSynced(() => load())
    return () => {
      live.current = false
      clearInterval(timer)
      window.removeEventListener('focus', load)
      sub()
    }
  }, [bridge, load])
  useEffect(() => {
    if (turnedOff > 0) load()
  }, [turnedOff, load])

  const on = paired && (fleet?.granted === true || pending)
  const adminUrl = fleet?.adminUrl ?? ''
  const commandText = mcpCommandText(command)

  const setTool = (id: string, value: boolean) => {
    bridge
      .setQuibTool(id, value)
      .catch((e) => toastFailure('could not save that choice', e))
      .finally(loadTools)
  }
  const onCopy = async () => {
    const ok = await copy(commandText)
    if (!live.current || ok) return
    toastFailure('could not copy the command', 'select it and copy it by hand.')
  }

  const found = tools?.filter((t) => t.found) ?? []
  const missing = tools?.filter((t) => !t.found) ?? []
  const note = (text: string) => <p className="text-sm text-muted-foreground">{text}</p>

  return (
    <div data-testid="settings-quib" className="flex flex-col gap-4">
      <div className="flex items-start gap-3">
        <Switch
          id="settings-quib-switch"
          data-testid="settings-quib-switch"
          checked={on}
          disabled={!paired || fleet === null}
          onCheckedChange={(next) => (next ? onTurnOn() : onTurnOff())}
        />
        <Label htmlFor="settings-quib-switch" className="leading-snug">
          let ai tools on this computer act on other machines in {siteName || 'your site'}
        </Label>
      </div>
      {!paired ? (
        note('join a site first.')
      ) : fleet === null ? (
        note('waiting for the zorvane service to check with the server.')
      ) : (
        <>
          {fleet.granted ? (
            <div className="flex flex-col gap-2">
              <dl data-testid="settings-quib-grant" className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
                <dt className="text-muted-foreground">how far</dt>
                <dd>{tierText(fleet.maxTier)}</dd>
                <dt className="text-muted-foreground">on which machines</dt>
                <dd className="break-words">{machinesText(fleet)}</dd>
              </dl>
              {adminUrl !== '' && (
                <Button variant="link" className="h-auto self-start p-0" onClick={() => openLink(bridge, adminUrl, 'the admin panel')}>
                  change in the admin panel
                </Button>
              )}
            </div>
          ) : pending ? (
            <div className="flex flex-wrap items-center gap-2">
              {note('waiting for a site admin to allow it.')}
              {adminUrl !== '' && (
                <Button variant="link" className="h-auto p-0" onClick={() => openLink(bridge, adminUrl, 'the admin panel')}>
                  open admin panel
                </Button>
              )}
            </div>
          ) : (
            note("ai tools on this computer list quib but can't act on other machines until a site admin allows it. turning this on asks one.")
          )}
          {tools !== null &&
            (found.length === 0 ? (
              note('no ai tools the app knows are on this computer. add quib to yours with the command below.')
            ) : (
              <div data-testid="settings-quib-tools" className="flex flex-col gap-2">
                <p className="text-sm">add quib to these ai tools on this computer</p>
                {found.map((t) => (
                  <div key={t.id} className="flex items-center gap-2">
                    <Checkbox
                      id={`settings-tool-${t.id}`}
                      checked={t.on}
                      onCheckedChange={(v) => setTool(t.id, v === true)}
                    />
                    <Label htmlFor={`settings-tool-${t.id}`}>{t.label}</Label>
                  </div>
                ))}
                <p className="text-xs text-muted-foreground">
                  restart a tool after a change.
                  {missing.length > 0 && ` not found here: ${missing.map((t) => t.label).join(', ')}.`}
                </p>
              </div>
            ))}
          <div className="flex flex-col gap-1.5">
            <p className="text-sm">other ai tools: add a stdio server with this command</p>
            <button
              type="button"
              data-testid="quib-command"
              onClick={() => void onCopy()}
              className="flex items-start gap-2 rounded-md border border-border bg-background p-2 text-left font-mono text-xs break-all hover:bg-secondary"
            >
              <span className="min-w-0 flex-1">{commandText}</span>
              {copied ? <CheckIcon aria-hidden="true" className="size-3.5 text-success" /> : <CopyIcon aria-hidden="true" className="size-3.5" />}
            </button>
            <p data-testid="quib-command-state" className="text-xs text-muted-foreground">
              {copied ? 'copied to clipboard' : 'click to copy'}
            </p>
          </div>
        </>
      )}
      <Button variant="link" className="h-auto self-start p-0" onClick={() => openLink(bridge, GUIDE_URL, 'the guide')}>
        how it works
      </Button>
    </div>
  )
}
