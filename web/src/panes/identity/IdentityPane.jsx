import React, { useCallback, useRef, useState } from 'react';
import { adminApi, errorText } from '../../bridge/api.js';
import { keepFocus, useMountedCheck, useOnCreate, useToast } from '../../widgets/index.js';
import { SingleSignOnCard } from './SingleSignOnCard.jsx';
import { ProvisioningCard } from './ProvisioningCard.jsx';
import { SetupGuideCard } from './SetupGuideCard.jsx';
import { readSsoConfig, ssoSaveObject } from './ssoSettings.js';
import { issuedTokenOf, tokenRows } from './scimTokens.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Single sign-on and provisioning of the active tenant. The console makes a
// new pane for each tenant, so everything here belongs to one tenant and one
// administrator; the typed secret and a new token live nowhere else.
export function IdentityPane() {
  const showToast = useToast();
  const [ssoConfig, setSsoConfig] = useState(null);
  const [clientSecretText, setClientSecretText] = useState('');
  const [scimTokens, setScimTokens] = useState([]);
  const [issuedToken, setIssuedToken] = useState(null);
  const [newTokenName, setNewTokenName] = useState('');
  const [testResult, setTestResult] = useState(null);
  const [ssoSaving, setSsoSaving] = useState(false);
  const [tokenGenerating, setTokenGenerating] = useState(false);

  // The console makes a new pane for another tenant or administrator: an
  // answer that arrives after this one has gone is dropped.
  const isMounted = useMountedCheck();
  // The buttons are disabled by state, but two presses in one frame would
  // both run before the re-render; these close that gap.
  const saveRunning = useRef(false);
  const generateRunning = useRef(false);
  const tokenNameField = useRef(null);
  const tokenCopyButton = useRef(null);

  const loadIdentity = useCallback(async () => {
    let config;
    let tokens;
    try {
      [config, tokens] = await Promise.all([adminApi.getSSOConfig(), adminApi.listScimTokens()]);
    } catch (reason) {
      if (isMounted()) showToast(errorText(reason), 'error');
      return;
    }
    if (!isMounted()) return;
    setSsoConfig(isObject(config) ? config : null);
    setScimTokens(tokenRows(tokens));
  }, [showToast, isMounted]);

  useOnCreate(loadIdentity);

  const patchSsoConfig = useCallback((fields) => setSsoConfig((config) => ({ ...config, ...fields })), []);

  const saveSsoConfig = async () => {
    if (saveRunning.current) return;
    saveRunning.current = true;
    setSsoSaving(true);
    setTestResult(null);
    try {
      try {
        await adminApi.setSSOConfig(ssoSaveObject(ssoConfig, clientSecretText));
      } catch (reason) {
        showToast(errorText(reason), 'error');
        return;
      }
      setClientSecretText('');
      showToast('Single sign-on settings saved');
      await loadIdentity();
    } finally {
      saveRunning.current = false;
      setSsoSaving(false);
    }
  };

  const testSsoConnection = async () => {
    let answer;
    try {
      answer = await adminApi.testSSOConfig();
    } catch (reason) {
      showToast(errorText(reason), 'error');
      return;
    }
    setTestResult(answer);
  };

  const generateScimToken = async () => {
    const name = newTokenName.trim();
    if (generateRunning.current || name === '') return;
    generateRunning.current = true;
    setTokenGenerating(true);
    try {
      let answer;
      try {
        answer = await adminApi.createScimToken(name);
      } catch (reason) {
        showToast(errorText(reason), 'error');
        return;
      }
      const issued = issuedTokenOf(answer);
      if (issued === null) {
        showToast('The server created the token but sent no token to show; revoke it and generate another', 'error');
      } else {
        setIssuedToken(issued);
      }
      setNewTokenName('');
      await loadIdentity();
    } finally {
      generateRunning.current = false;
      setTokenGenerating(false);
      // A new token empties the name, which disables "Generate token": its Copy is what comes next.
      keepFocus(tokenCopyButton, tokenNameField);
    }
  };

  const revokeScimToken = async (row) => {
    try {
      await adminApi.deleteScimToken(row.id);
    } catch (reason) {
      showToast(errorText(reason), 'error');
      return;
    }
    showToast(`Revoked ${typeof row.name === 'string' ? row.name : ''}`);
    await loadIdentity();
  };

  if (ssoConfig === null) return <section className="pane" />;

  const form = readSsoConfig(ssoConfig);
  return (
    <section className="pane">
      <div className="panehead">
        <h2>Identity</h2>
      </div>
      <p className="panesub">
        Connect Microsoft Entra ID or Okta for sign-in and automatic user provisioning. Single sign-on replaces the{' '}
        <em>login</em> credential only — each person still enters their master password to decrypt their vault,
        because Zuvavir&apos;s servers never hold a key that could. Deprovisioning through your directory cuts server
        access immediately.
      </p>
      <SingleSignOnCard
        form={form}
        onPatch={patchSsoConfig}
        clientSecretText={clientSecretText}
        onClientSecretChange={setClientSecretText}
        testResult={testResult}
        saving={ssoSaving}
        onSave={saveSsoConfig}
        onTest={testSsoConnection}
      />
      <ProvisioningCard
        provider={form.provider}
        scimBaseUrl={form.scimBaseUrl}
        tokens={scimTokens}
        issuedToken={issuedToken}
        onTokenDone={() => setIssuedToken(null)}
        newTokenName={newTokenName}
        onNewTokenNameChange={setNewTokenName}
        generating={tokenGenerating}
        onGenerate={generateScimToken}
        onRevoke={revokeScimToken}
        nameField={tokenNameField}
        copyButton={tokenCopyButton}
      />
      <SetupGuideCard provider={form.provider} />
    </section>
  );
}
