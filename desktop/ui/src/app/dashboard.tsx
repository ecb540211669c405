// The screens that plug into the shell's footer and dialog slots.

import { useStoreField, useStoreSelection, useStoreState } from '../stores/react'
import type { ServiceStatus } from '../host/types'
import { serverFlag, wantsQuibFlag } from '../stores/launchFlags'
import { isPaired, serviceConnectedOf, siteNameOf } from '../model/site'
import { FooterStatus } from '../site/FooterStatus'
import { JoinSiteDialog } from '../site/JoinSiteDialog'
import { LeaveSiteDialog } from '../site/LeaveSiteDialog'
import { ReportIssueDialog } from '../report/ReportIssueDialog'
import { RestartCountdown } from '../settings/RestartCountdown'
import { SettingsDialog } from '../settings/SettingsDialog'
import { useQuibFlows } from '../settings/useQuibFlows'
import type { ShellSlots } from './AppShell'
import { useShell, type ShellDialog } from './shellContext'

/**
 * The service's answer as the footer uses it: the file's age, new in every
 * answer, is left out, so the 15 s query redraws nothing while the service
 * stands as it did.
 */
export function sameServiceMeaning(a: ServiceStatus | null, b: ServiceStatus | null): boolean {
  if (a === null || b === null) return a === b
  return (
    a.installed === b.installed &&
    a.running === b.running &&
    a.state === b.state &&
    a.startType === b.startType &&
    a.statusFile?.exists === b.statusFile?.exists &&
    a.statusFile?.stale === b.statusFile?.stale
  )
}

const statusOf = (s: { status: ServiceStatus | null }) => s.status

function Footer() {
  const { stores, host, platform, startService, openDialog } = useShell()
  const status = useStoreSelection(stores.serviceStatus, statusOf, sameServiceMeaning)
  const statusFile = useStoreField(stores.serviceStatus, 'statusFile')
  const starting = useStoreField(stores.serviceStatus, 'starting')
  const { config } = useStoreState(stores.config)
  return (
    <FooterStatus
      service={status}
      status={statusFile}
      config={config}
      hostName={host.hostName}
      starting={starting}
      onStart={platform === 'macos' ? undefined : startService}
      onJoin={() => openDialog('join')}
    />
  )
}

function Dialogs({ open, close }: { open: ShellDialog | null; close: () => void }) {
  const { stores, platform, openDialog, confirm, host, setStartOnLogin } = useShell()
  const { bridge } = stores
  const statusFile = useStoreField(stores.serviceStatus, 'statusFile')
  const { config } = useStoreState(stores.config)
  const pair = useStoreState(stores.pairWatch)
  const restartPrompt = useStoreState(stores.restartPromptWatch)
  const siteName = siteNameOf(config, statusFile)
  const quib = useQuibFlows(bridge, confirm, siteName, host.hostName)
  return (
    <>
      <JoinSiteDialog
        open={open === 'join'}
        bridge={bridge}
        server={pair.armed ? (serverFlag(pair.argv) ?? null) : null}
        wantsQuib={pair.armed && wantsQuibFlag(pair.argv)}
        serviceConnected={serviceConnectedOf(statusFile)}
        onClose={close}
      />
      <LeaveSiteDialog
        open={open === 'leave'}
        bridge={bridge}
        site={siteName}
        onClose={close}
        onHold={() => stores.serviceStatus.hold()}
        serviceLeaves={platform !== 'windows'}
        onJoin={() => openDialog('join')}
      />
      <ReportIssueDialog open={open === 'report'} bridge={bridge} onClose={close} />
      <SettingsDialog
        open={open === 'settings'}
        onOpenChange={(o) => !o && close()}
        bridge={bridge}
        platform={platform}
        paired={isPaired(config) === true}
        siteName={siteName || null}
        pending={quib.pending}
        turnedOff={quib.turnedOff}
        startOnLogin={host.startOnLogin}
        onStartOnLoginChange={setStartOnLogin}
        onTurnOn={quib.turnOn}
        onTurnOff={quib.turnOff}
        host={host}
      />
      <RestartCountdown open={restartPrompt.armed} bridge={bridge} onClose={() => stores.restartPromptWatch.dismiss()} />
    </>
  )
}

export const dashboardSlots: ShellSlots = {
  footer: () => <Footer />,
  dialogs: (open, close) => <Dialogs open={open} close={close} />,
}
