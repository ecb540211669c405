// The screens that plug into the shell's footer and dialog slots.

import { useStoreField, useStoreState } from '../stores/react'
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

function Footer() {
  const { stores, host, platform, startService, openDialog } = useShell()
  const { status, statusFile, starting } = useStoreState(stores.serviceStatus)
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
